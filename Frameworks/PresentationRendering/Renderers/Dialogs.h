// The dialogs the server asks for: file open and save dialogs and message
// boxes. TIvrDialogs holds the two file dialogs of the process and the last
// folder used per filter text; TIvrDialogsExecuteEvent carries out one
// TIvpDialogExecuteEvent: it shows the dialog when the host runs the command
// and posts the answer when the host frees it in the same postponed pass. A
// confirmed open dialog's answer carries the file's bytes: the file is read
// on a worker, off the window's thread, and the answer follows once it is
// read (or refused, with the reason).
//
// Filters travel as the server writes them: description and mask pairs, all
// separated by "|" ("Firmware files (*.bin)|*.bin|All files|*.*"). Names are
// UTF-8 on the server's side and QString here.
//
// Main thread only; the dialogs are modal.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include "Frameworks/Core/Containers/Notification.h"
#include "Frameworks/Presentation/Classes/Dialogs.h"

class QAbstractButton;
class QFileDialog;
class QMessageBox;
class QWidget;

namespace Ivra {

class TIvrApplication;

class TIvrDialogs {
public:
  struct TIvrFoldersMapItem {
    std::string Filter;  // the whole filter text of a dialog
    std::string Folder;  // with a trailing "/"
  };

  // Runs a dialog made ready by TIvrDialogs and answers whether it was
  // confirmed; a confirmed run names the chosen file and its filter (1-based
  // index into the dialog's name filters). Tests put their own in place of
  // the modal loop.
  using TFileDialogRunner = bool (*)(QFileDialog& dialog, QString& chosenFile, int& chosenFilterIndex);
  // Runs a message box; answers the button pressed, or null when the box was
  // closed without one.
  using TMessageBoxRunner = QAbstractButton* (*)(QMessageBox& box);

  static TIvrDialogs& Instance();
  // Null restores the modal loops.
  static void SetFileDialogRunner(TFileDialogRunner runner);
  static void SetMessageBoxRunner(TMessageBoxRunner runner);

  TIvrDialogs();
  ~TIvrDialogs();
  TIvrDialogs(const TIvrDialogs&) = delete;
  TIvrDialogs& operator=(const TIvrDialogs&) = delete;

  // A modal message box over `window`'s top level (which takes the focus);
  // an empty caption takes that window's title. Closing the box without a
  // button answers Cancel, whatever the buttons.
  TIvpDialogResult ShowConfirmation(QWidget* window, const std::string& caption, const std::string& message,
                                    TIvpDialogMessageType messageType, TIvpDialogButtons buttons,
                                    TIvpDialogDefaultButton defaultButton);

  // Starts in the folder of `fileName`, else in the folder remembered for
  // `filter`, with `fileName`'s own name filled in and nothing else chosen
  // (an empty name chooses nothing); `filterIndex` is 1-based.
  // Confirmed: the chosen file and filter come back, the folder is
  // remembered for `filter`, and the answer is true. Cancelled: nothing
  // changes. An empty title keeps "Open file" or "Save file". The save
  // dialog adds the chosen filter's extension to a name typed without one.
  bool ExecuteOpen(std::string& fileName, int& filterIndex, const std::string& title, const std::string& filter);
  bool ExecuteSave(std::string& fileName, int& filterIndex, const std::string& title, const std::string& filter);

  [[nodiscard]] std::string GetFolder(const std::string& filter) const;
  void SetFolder(const std::string& filter, const std::string& folder);
  [[nodiscard]] const std::vector<TIvrFoldersMapItem>& FoldersMap() const noexcept { return foldersMap_; }

  [[nodiscard]] QFileDialog& OpenDialog() const noexcept { return *openDialog_; }
  [[nodiscard]] QFileDialog& SaveDialog() const noexcept { return *saveDialog_; }

  // The name filters of a filter text, one per description and mask pair:
  // "Firmware files" and "*.bin;*.hex" give "Firmware files (*.bin *.hex)";
  // a description that already ends with its patterns in brackets stays as
  // it is. A trailing description without a mask is dropped.
  // The masks of a filter text, one per pair.
  [[nodiscard]] static QStringList Masks(const std::string& filter);
  [[nodiscard]] static QStringList NameFilters(const std::string& filter);
  // The extension a save dialog adds for a mask: that of its first pattern
  // ("*.bin;*.hex" gives "bin"); none for a pattern without one or with a
  // wildcard in it ("*.*", "*").
  [[nodiscard]] static QString MaskExtension(const QString& mask);

private:
  bool execute(QFileDialog& dialog, std::string& fileName, int& filterIndex, const std::string& title,
               const std::string& filter, const QString& defaultTitle);

  std::unique_ptr<QFileDialog> openDialog_;
  std::unique_ptr<QFileDialog> saveDialog_;
  std::vector<TIvrFoldersMapItem> foldersMap_;
  QStringList saveMasks_;  // of the filter text the save dialog now shows
};

// One dialog command of the server, shown when made and answered when freed.
class TIvrDialogsExecuteEvent : public QObject {
public:
  TIvrDialogsExecuteEvent(TIvrApplication& application, TIvpDialogExecuteEvent& command);
  // Posts the answer (or, for a confirmed open dialog, starts reading its
  // file) unless the host is going or the server took the command back
  // meanwhile. Never raises: a refused answer is rolled back and reported by
  // the host.
  ~TIvrDialogsExecuteEvent() override;

  // The host's command maker.
  static std::unique_ptr<QObject> Make(TIvrApplication& application, TIvpObject& command);
  // Makes the host show the server's dialogs through this class, and ask
  // its save question through TIvrDialogs' message box.
  static void Register();

  [[nodiscard]] const std::string& FileName() const noexcept { return fileName_; }
  [[nodiscard]] TIvpDialogFileFilter* ChosenFilter() const noexcept { return chosenFilter_; }
  [[nodiscard]] TIvpDialogResult Result() const noexcept { return result_; }

private:
  void postAnswer();
  void commandDeleted(TObject* sender, const TIvcNotification& notification);

  QPointer<TIvrApplication> application_;
  TIvpDialogExecuteEvent* command_;
  TIvcSubscriptionId commandWatch_;
  bool commandGone_ = false;
  std::string fileName_;
  TIvpDialogFileFilter* chosenFilter_ = nullptr;
  TIvpDialogResult result_ = TIvpDialogResult::Ok;
};

} // namespace Ivra
