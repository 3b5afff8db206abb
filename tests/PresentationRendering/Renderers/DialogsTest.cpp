// The server's dialogs shown through the real host. The modal loops are
// replaced by scripted users that look at the dialog as it was made ready and
// answer at once, so nothing waits for a person.
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>

#include <gmock/gmock.h>

#include "Frameworks/Core/Scripting/Builders.h"
#include "Frameworks/Presentation/Classes/Dialogs.h"
#include "Frameworks/PresentationRendering/Renderers/Dialogs.h"
#include "PresentationRendering/Support/HostFixture.h"
#include "Support/FileAccessOverride.h"

namespace Ivra::Testing {
namespace {

using testing::ElementsAre;

// What the scripted user saw, and what it answers.
struct FileUser {
  // Seen.
  QString title;
  QStringList nameFilters;
  QString selectedNameFilter;
  QString directory;
  QString defaultSuffix;
  QString defaultSuffixAfterSwitch;  // after picking the answer's filter
  QStringList selectedFiles;
  int runs = 0;
  // Answered.
  bool confirm = true;
  QString file;
  int filterIndex = 1;
  std::function<void()> during;  // what happens while the dialog is open
};
FileUser fileUser;

bool scriptedFileDialog(QFileDialog& dialog, QString& chosenFile, int& chosenFilterIndex) {
  ++fileUser.runs;
  fileUser.title = dialog.windowTitle();
  fileUser.selectedFiles = dialog.selectedFiles();  // what "Open" would take at once
  fileUser.nameFilters = dialog.nameFilters();
  fileUser.selectedNameFilter = dialog.selectedNameFilter();
  fileUser.directory = dialog.directory().absolutePath();
  fileUser.defaultSuffix = dialog.defaultSuffix();
  if (fileUser.filterIndex >= 1 && fileUser.filterIndex <= dialog.nameFilters().size()) {
    // As the dialog's own filter box does when the user picks a line.
    const QString picked = dialog.nameFilters()[fileUser.filterIndex - 1];
    dialog.selectNameFilter(picked);
    emit dialog.filterSelected(picked);
  }
  fileUser.defaultSuffixAfterSwitch = dialog.defaultSuffix();
  if (fileUser.during) fileUser.during();
  if (!fileUser.confirm) return false;
  chosenFile = fileUser.file;
  chosenFilterIndex = fileUser.filterIndex;
  return true;
}

struct BoxUser {
  QString title;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  QMessageBox::StandardButtons buttons;
  QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
  QMessageBox::StandardButton press = QMessageBox::NoButton;  // NoButton: the box is closed
};
BoxUser boxUser;

QAbstractButton* scriptedMessageBox(QMessageBox& box) {
  boxUser.title = box.windowTitle();
  boxUser.icon = box.icon();
  boxUser.buttons = box.standardButtons();
  boxUser.defaultButton = box.defaultButton() ? box.standardButton(box.defaultButton()) : QMessageBox::NoButton;
  return boxUser.press == QMessageBox::NoButton ? nullptr : box.button(boxUser.press);
}

class DialogsTest : public HostFixture {
protected:
  DialogsTest() {
    TIvrDialogsExecuteEvent::Register();
    TIvrDialogs::SetFileDialogRunner(&scriptedFileDialog);
    TIvrDialogs::SetMessageBoxRunner(&scriptedMessageBox);
    fileUser = {};
    boxUser = {};
    window.setWindowTitle("Main window");
  }
  ~DialogsTest() override {
    TIvrDialogs::SetFileDialogRunner(nullptr);
    TIvrDialogs::SetMessageBoxRunner(nullptr);
  }

  template <class D>
  D* insertFileDialog(std::string fileName, std::vector<std::pair<std::string, int>> filters, int preselected = -1) {
    D* dialog = nullptr;
    serverChange([&] {
      dialog = insert(std::make_unique<D>("Pick"));
      dialog->Filename = std::move(fileName);
      for (auto& [caption, order] : filters) {
        auto* filter = insert(std::make_unique<TIvpDialogFileFilter>(dialog, caption, order));
        if (order == preselected) dialog->Filter = filter;
      }
    });
    return dialog;
  }

  void execute(TIvpDialog* dialog) {
    serverChange([&] { insert(std::make_unique<TIvpDialogExecuteEvent>(dialog)); });
  }

  // The answer of an open dialog comes from the worker that reads its file,
  // through the main thread's queue: the loop runs until it is there.
  TIvpDialogResultEvent* awaitAnswer(int timeoutMs = 1000) {
    QElapsedTimer waited;
    waited.start();
    while (!TIvcQueryBuilder::Select(&TIvpDialogResultEvent::classRecord).From(&server).First() &&
           waited.elapsed() < timeoutMs)
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    pump();
    return answer();
  }

  // The one answer in the store.
  TIvpDialogResultEvent* answer() {
    const auto answers = TIvcQueryBuilder::Select(&TIvpDialogResultEvent::classRecord).From(&server).ToArray();
    EXPECT_EQ(answers.size(), 1u);
    return answers.empty() ? nullptr : static_cast<TIvpDialogResultEvent*>(answers.front());
  }
  bool commandLeft() {
    return TIvcQueryBuilder::Select(&TIvpDialogExecuteEvent::classRecord).From(&server).First() != nullptr;
  }

  QTemporaryDir folder;
  MainThreadOnQt mainThread_;
};

TEST(DialogFilters, MasksGiveTheExtensionASaveAdds) {
  const struct {
    const char* mask;
    const char* extension;
  } cases[] = {
      {"*.bin", "bin"},      {"*.bin;*.hex", "bin"}, {"*.tar.gz", "gz"}, {"*.*", ""},
      {"*", ""},             {"*.b?n", ""},          {"", ""},           {" *.xml ", "xml"},
  };
  for (const auto& c : cases) EXPECT_EQ(TIvrDialogs::MaskExtension(c.mask), c.extension) << c.mask;

  EXPECT_THAT(TIvrDialogs::NameFilters("Firmware (*.bin)|*.bin|Images|*.png;*.jpg|dangling"),
              ElementsAre("Firmware (*.bin)", "Images (*.png *.jpg)"));
}

TEST_F(DialogsTest, AnOpenDialogAnswersWithTheChosenFilesBytesAndFilter) {
  // A name in letters beyond ASCII: it must reach the server as the same UTF-8.
  const QString path = folder.filePath(QStringLiteral("Настройки ①.bin"));
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("\x01\x02\x03", 3);
  file.close();

  // Inserted out of order: the dialog lists them by Order; Order 2 is the third line.
  auto* dialog = insertFileDialog<TIvpDialogFileOpen>(
      "", {{"Hex files|*.hex", 2}, {"Firmware files|*.bin", 0}, {"All files|*.*", 1}}, 2);
  fileUser.file = path;
  fileUser.filterIndex = 1;
  execute(dialog);

  EXPECT_EQ(fileUser.title, "Open file");
  EXPECT_THAT(fileUser.nameFilters, ElementsAre("Firmware files (*.bin)", "All files (*.*)", "Hex files (*.hex)"));
  EXPECT_EQ(fileUser.selectedNameFilter, "Hex files (*.hex)");
  // The window's thread does not read the file: the answer follows from the worker.
  EXPECT_TRUE(commandLeft());
  EXPECT_EQ(TIvcQueryBuilder::Select(&TIvpDialogResultEvent::classRecord).From(&server).First(), nullptr);
  auto* result = dynamic_cast<TIvpDialogOpenFileResultEvent*>(awaitAnswer());
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(result->Sender, dialog);
  EXPECT_EQ(result->Result, TIvpDialogResult::Ok);
  ASSERT_NE(result->Filter, nullptr);
  EXPECT_EQ(result->Filter->Caption, "Firmware files|*.bin");
  EXPECT_THAT(result->Data, ElementsAre(1, 2, 3));
  EXPECT_EQ(result->Error, "");
  EXPECT_EQ(QString::fromStdString(dialog->Filename), path);
  EXPECT_FALSE(commandLeft());
  EXPECT_EQ(QString::fromStdString(TIvrDialogs::Instance().GetFolder(
                "Firmware files|*.bin|All files|*.*|Hex files|*.hex")),
            folder.path() + "/");
}

// What cannot be read, or should not be, still gets an answer within a
// second, Cancel with the reason, and nothing waits on the way: not for a
// pipe's writer, not for a device's end, not for a file larger than any the
// program opens to fill the memory.
TEST_F(DialogsTest, AFileThatCannotBeReadGetsAnAnswerWithTheReasonAtOnce) {
  const QString unreadable = folder.filePath("unreadable.vrx");
  const QString large = folder.filePath("large.bin");
  for (const QString& path : {unreadable, large}) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // Sparse: it takes no room on the disk.
    if (path == large) {
      ASSERT_TRUE(file.resize(qint64(512) << 20));
    }
  }
  ASSERT_EQ(::chmod(unreadable.toLocal8Bit().constData(), 0), 0);
  const QString pipe = folder.filePath("pipe.vrx");
  ASSERT_EQ(::mkfifo(pipe.toLocal8Bit().constData(), 0600), 0);
  const struct {
    const char* name;
    QString file;
    std::string reason;
  } cases[] = {
      {"gone", folder.filePath("gone.bin"), "Cannot read " + folder.filePath("gone.bin").toStdString() +
                                                ": No such file or directory"},
      {"no access", unreadable, "Cannot read " + unreadable.toStdString() + ": Permission denied"},
      {"pipe", pipe, "Cannot open " + pipe.toStdString() + ": it is a pipe, not a file"},
      {"device", "/dev/zero", "Cannot open /dev/zero: it is a device, not a file"},
      {"folder", folder.path(), "Cannot open " + folder.path().toStdString() + ": it is a folder"},
      {"too large", large,
       "Cannot open " + large.toStdString() + ": it holds 512.0 MiB, more than the 16 MiB of the largest file "
                                              "this program opens"},
  };
  // As a user other than root, who may not read a file of mode 000.
  const testing_support::WithoutFileAccessOverride asAUser;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto* dialog = insertFileDialog<TIvpDialogFileOpen>("", {{"Firmware files|*.bin", 0}});
    fileUser.file = c.file;
    QElapsedTimer took;
    took.start();
    execute(dialog);
    auto* result = dynamic_cast<TIvpDialogOpenFileResultEvent*>(awaitAnswer());
    EXPECT_LT(took.elapsed(), 1000);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->Result, TIvpDialogResult::Cancel);
    EXPECT_EQ(result->Error, c.reason);
    EXPECT_TRUE(result->Data.empty());
    EXPECT_FALSE(commandLeft());
    serverChange([&] { server.Delete(dialog); });
  }
}

// The server takes its command back while the file is read: nothing is
// answered. A host that goes meanwhile leaves nothing running.
TEST_F(DialogsTest, AReadThatNobodyWaitsForAnymoreAnswersNothing) {
  const QString path = folder.filePath("settings.vrx");
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(QByteArray(100'000, 'x'));
  file.close();
  fileUser.file = path;

  auto* dialog = insertFileDialog<TIvpDialogFileOpen>("", {{"Configuration|*.vrx", 0}});
  execute(dialog);
  ASSERT_TRUE(commandLeft());
  serverChange([&] {
    for (TObject* command : TIvcQueryBuilder::Select(&TIvpDialogExecuteEvent::classRecord).From(&server).ToArray())
      server.Delete(command);
  });
  QElapsedTimer waited;
  waited.start();
  while (waited.elapsed() < 300) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  pump();
  EXPECT_EQ(TIvcQueryBuilder::Select(&TIvpDialogResultEvent::classRecord).From(&server).First(), nullptr);
  EXPECT_EQ(dialog->Filename, "");

  execute(dialog);
  ASSERT_TRUE(commandLeft());
  host.reset();
  QCoreApplication::processEvents();
  EXPECT_EQ(TIvcQueryBuilder::Select(&TIvpDialogResultEvent::classRecord).From(&server).First(), nullptr);
}

TEST_F(DialogsTest, ACancelledOrFilterlessDialogAnswersWithoutAFilter) {
  auto* dialog = insertFileDialog<TIvpDialogFileOpen>("/nowhere/old.bin", {});
  fileUser.confirm = false;
  execute(dialog);
  EXPECT_TRUE(fileUser.nameFilters.isEmpty());
  auto* result = answer();
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(result->Result, TIvpDialogResult::Cancel);
  EXPECT_EQ(result->Filter, nullptr);
  EXPECT_EQ(dialog->Filename, "/nowhere/old.bin");
}

TEST_F(DialogsTest, ASaveDialogAddsTheExtensionOfTheFilterInUse) {
  const struct {
    int preselected;   // Order of the preselected line, -1 for none
    int chosen;        // 1-based line the user picks
    const char* atStart;
    const char* afterPick;
  } cases[] = {
      {-1, 1, "xml", "xml"},
      {1, 3, "csv", "bin"},
      {2, 4, "bin", ""},
  };
  const char* captions[] = {"Settings|*.xml", "Table|*.csv;*.txt", "Firmware|*.bin", "All files|*.*"};
  for (const auto& c : cases) {
    fileUser = {};
    auto* dialog = insertFileDialog<TIvpDialogFileSave>(
        "", {{captions[0], 0}, {captions[1], 1}, {captions[2], 2}, {captions[3], 3}}, c.preselected);
    fileUser.filterIndex = c.chosen;
    fileUser.file = folder.filePath("settings.xml");
    execute(dialog);
    EXPECT_EQ(fileUser.title, "Save file");
    EXPECT_EQ(fileUser.defaultSuffix, c.atStart) << c.preselected;
    EXPECT_EQ(fileUser.defaultSuffixAfterSwitch, c.afterPick) << c.preselected;
    // A save dialog's answer carries no bytes: the server writes them later.
    auto* result = answer();
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->classType(), &TIvpDialogResultEvent::classRecord);
    EXPECT_EQ(result->Result, TIvpDialogResult::Ok);
    ASSERT_NE(result->Filter, nullptr);
    EXPECT_EQ(result->Filter->Caption, captions[c.chosen - 1]);
    serverChange([&] {
      server.Delete(result);
      server.Delete(dialog);
    });
  }
}

TEST_F(DialogsTest, DialogsWithOneFilterTextShareTheirFolderUnlessTheNameHasOne) {
  const QString other = QDir(folder.path()).filePath("other");
  ASSERT_TRUE(QDir().mkpath(other));
  const std::string filter = "Logs|*.log";
  TIvrDialogs& dialogs = TIvrDialogs::Instance();

  std::string name;
  int index = 1;
  fileUser.file = folder.filePath("a.log");
  ASSERT_TRUE(dialogs.ExecuteSave(name, index, {}, filter));
  EXPECT_EQ(QString::fromStdString(name), folder.filePath("a.log"));

  // Another dialog, same filter, bare name: starts in the remembered folder.
  name = "b.log";
  ASSERT_TRUE(dialogs.ExecuteOpen(name, index, {}, filter));
  EXPECT_EQ(fileUser.directory, folder.path());

  // A name with its own folder wins, and the title given replaces the default.
  name = (other + "/c.log").toStdString();
  fileUser.file = other + "/c.log";
  ASSERT_TRUE(dialogs.ExecuteOpen(name, index, "Load log", filter));
  EXPECT_EQ(fileUser.directory, other);
  EXPECT_EQ(fileUser.title, "Load log");
  EXPECT_EQ(QString::fromStdString(dialogs.GetFolder(filter)), other + "/");
  EXPECT_EQ(dialogs.GetFolder("Other|*.txt"), "");
}

TEST_F(DialogsTest, AFileDialogOffersTheNameItIsGivenNotAFileChosenInAnEarlierUse) {
  // One dialog serves every action: a firmware file picked for an update
  // must not stand chosen when the dialog next opens for a settings file.
  const QString firmware = folder.filePath("firmware.bin");
  const QString settings = folder.filePath("settings.vrx");
  for (const QString& path : {firmware, settings}) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  }
  const struct {
    std::string name;  // given for the second use
    QStringList offered;
  } cases[] = {
      {"", {}},
      {"settings.vrx", {settings}},
  };
  TIvrDialogs& dialogs = TIvrDialogs::Instance();
  for (const auto& c : cases) {
    std::string name;
    int index = 1;
    fileUser = {};
    fileUser.file = firmware;
    fileUser.during = [&] { dialogs.OpenDialog().selectFile(firmware); };  // as the user's pick
    ASSERT_TRUE(dialogs.ExecuteOpen(name, index, {}, "Firmware files|*.bin"));

    name = c.name;
    fileUser.during = nullptr;
    fileUser.confirm = false;
    dialogs.ExecuteOpen(name, index, {}, "Settings|*.vrx");
    EXPECT_EQ(fileUser.selectedFiles.join(", ").toStdString(), c.offered.join(", ").toStdString()) << c.name;
  }
}

TEST_F(DialogsTest, AConfirmationAnswersTheButtonPressedAndCancelWhenClosed) {
  const struct {
    TIvpDialogButtons buttons;
    TIvpDialogDefaultButton defaultButton;
    QMessageBox::StandardButton press;
    TIvpDialogResult result;
  } cases[] = {
      {TIvpDialogButtons::YesNo, TIvpDialogDefaultButton::No, QMessageBox::Yes, TIvpDialogResult::Yes},
      {TIvpDialogButtons::YesNo, TIvpDialogDefaultButton::No, QMessageBox::No, TIvpDialogResult::No},
      {TIvpDialogButtons::YesNo, TIvpDialogDefaultButton::Yes, QMessageBox::NoButton, TIvpDialogResult::Cancel},
      {TIvpDialogButtons::OkCancel, TIvpDialogDefaultButton::Ok, QMessageBox::Ok, TIvpDialogResult::Ok},
      {TIvpDialogButtons::OkCancel, TIvpDialogDefaultButton::Cancel, QMessageBox::Cancel, TIvpDialogResult::Cancel},
      {TIvpDialogButtons::YesNoCancel, TIvpDialogDefaultButton::Cancel, QMessageBox::No, TIvpDialogResult::No},
      {TIvpDialogButtons::Ok, TIvpDialogDefaultButton::Ok, QMessageBox::Ok, TIvpDialogResult::Ok},
  };
  const QMessageBox::StandardButton defaults[] = {QMessageBox::Yes, QMessageBox::Ok, QMessageBox::No,
                                                  QMessageBox::Cancel};
  for (const auto& c : cases) {
    TIvpDialogConfirmation* dialog = nullptr;
    serverChange([&] {
      dialog = insert(std::make_unique<TIvpDialogConfirmation>());
      dialog->Message = "Replace the settings?";
      dialog->MessageType = TIvpDialogMessageType::Error;
      dialog->Buttons = c.buttons;
      dialog->DefaultButton = c.defaultButton;
    });
    boxUser = {};
    boxUser.press = c.press;
    execute(dialog);
    EXPECT_EQ(boxUser.title, "Main window");  // no caption of its own
    EXPECT_EQ(boxUser.icon, QMessageBox::Critical);
    EXPECT_EQ(boxUser.defaultButton, defaults[static_cast<int>(c.defaultButton)]);
    auto* result = answer();
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->Result, c.result) << static_cast<int>(c.buttons) << " " << c.press;
    serverChange([&] {
      server.Delete(result);
      server.Delete(dialog);
    });
  }
}

TEST_F(DialogsTest, NothingIsPostedForACommandTheServerTookBackWhileItWasShown) {
  auto* dialog = insertFileDialog<TIvpDialogFileOpen>("", {{"Firmware files|*.bin", 0}});
  TIvpDialogExecuteEvent* command = nullptr;
  fileUser.during = [&] {
    server.BeginUpdate();
    server.Delete(command);
    server.EndUpdate();
  };
  fileUser.file = folder.filePath("never-read.bin");
  serverChange([&] { command = insert(std::make_unique<TIvpDialogExecuteEvent>(dialog)); });
  ASSERT_EQ(fileUser.runs, 1);
  EXPECT_EQ(TIvcQueryBuilder::Select(&TIvpDialogResultEvent::classRecord).From(&server).First(), nullptr);
  EXPECT_EQ(dialog->Filename, "");
}

// A file the user may not write is not replaced: the save fails with the
// reason, and the file stays as it was.
TEST_F(DialogsTest, ASaveOverAReadOnlyFileIsRefused) {
  const QString path = folder.filePath("settings.vrx");
  QFile old(path);
  ASSERT_TRUE(old.open(QIODevice::WriteOnly));
  old.write("old");
  old.close();
  ASSERT_EQ(::chmod(path.toLocal8Bit().constData(), 0444), 0);
  static std::vector<std::string> shown;
  shown.clear();
  TIvrApplication::SetErrorBox([](QWidget*, const QString& message) { shown.push_back(message.toStdString()); });
  {
    const testing_support::WithoutFileAccessOverride asAUser;
    serverChange([&] {
      insert(std::make_unique<TIvpDialogSaveExecute>(path.toStdString(), std::vector<std::uint8_t>{'n', 'e', 'w'},
                                                     TIvpDialogSaveMode::Replace));
    });
  }
  EXPECT_THAT(shown, ElementsAre("Cannot write " + path.toStdString() + ": Permission denied"));
  ASSERT_TRUE(old.open(QIODevice::ReadOnly));
  EXPECT_EQ(old.readAll(), "old");
}

TEST_F(DialogsTest, TheHostsSaveQuestionIsAskedInTheDialogsMessageBox) {
  const QString path = folder.filePath(QStringLiteral("файл.bin"));
  const std::vector<std::uint8_t> data{'n', 'e', 'w'};
  for (QMessageBox::StandardButton press : {QMessageBox::No, QMessageBox::Yes}) {
    QFile old(path);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("old");
    old.close();
    boxUser = {};
    boxUser.press = press;
    serverChange([&] {
      insert(std::make_unique<TIvpDialogSaveExecute>(path.toStdString(), data, TIvpDialogSaveMode::AskBeforeReplacing));
    });
    EXPECT_EQ(boxUser.title, "Confirm save");
    EXPECT_EQ(boxUser.icon, QMessageBox::Information);
    EXPECT_EQ(boxUser.buttons, QMessageBox::Yes | QMessageBox::No);
    EXPECT_EQ(boxUser.defaultButton, QMessageBox::No) << "Enter must not replace the file";
    ASSERT_TRUE(old.open(QIODevice::ReadOnly));
    EXPECT_EQ(old.readAll(), press == QMessageBox::Yes ? "new" : "old");
  }
}

} // namespace
} // namespace Ivra::Testing
