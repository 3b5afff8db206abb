#include "Frameworks/PresentationRendering/Renderers/Dialogs.h"

#include <algorithm>
#include <exception>

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QCompleter>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTreeView>
#include <QWidget>

#include "Frameworks/Core/MetaContainers/Storage.h"
#include "Frameworks/Core/Rtl/Exceptions.h"
#include "Frameworks/Core/Rtl/Singletons.h"
#include "Frameworks/Core/Scripting/Builders.h"
#include "Frameworks/Presentation/Classes/ChosenFiles.h"
#include "Frameworks/PresentationRendering/Classes/Application.h"
#include "Frameworks/PresentationRendering/Classes/Log.h"

namespace Ivra {
namespace {

constexpr const char* kOpenTitle = "Open file";
constexpr const char* kSaveTitle = "Save file";

TIvcSingletonSlot dialogsSlot;

struct Runners {
  TIvrDialogs::TFileDialogRunner fileDialog = nullptr;
  TIvrDialogs::TMessageBoxRunner messageBox = nullptr;
};
Runners& runners() {
  static Runners value;
  return value;
}

bool runFileDialog(QFileDialog& dialog, QString& chosenFile, int& chosenFilterIndex) {
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return false;
  chosenFile = dialog.selectedFiles().constFirst();
  chosenFilterIndex = static_cast<int>(dialog.nameFilters().indexOf(dialog.selectedNameFilter())) + 1;
  return true;
}

QAbstractButton* runMessageBox(QMessageBox& box) {
  // Closing the box "clicks" its escape button without this signal, which
  // tells a button pressed from a box closed.
  QAbstractButton* pressed = nullptr;
  QObject::connect(&box, &QMessageBox::buttonClicked, &box, [&pressed](QAbstractButton* button) { pressed = button; });
  box.exec();
  return pressed;
}

QString qText(const std::string& text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }
std::string utf8(const QString& text) {
  const QByteArray bytes = text.toUtf8();
  return {bytes.constData(), static_cast<std::size_t>(bytes.size())};
}

// The folder part with its trailing delimiter, "" when there is none.
QString folderOf(const QString& fileName) {
  const qsizetype slash = fileName.lastIndexOf(QLatin1Char('/'));
  return slash < 0 ? QString() : fileName.left(slash + 1);
}

QMessageBox::Icon iconOf(TIvpDialogMessageType type) {
  switch (type) {
    case TIvpDialogMessageType::Information: return QMessageBox::Information;
    case TIvpDialogMessageType::Warning: return QMessageBox::Warning;
    case TIvpDialogMessageType::Error: return QMessageBox::Critical;
    case TIvpDialogMessageType::Confirmation: return QMessageBox::Question;
  }
  return QMessageBox::NoIcon;
}

QMessageBox::StandardButtons buttonsOf(TIvpDialogButtons buttons) {
  switch (buttons) {
    case TIvpDialogButtons::YesNo: return QMessageBox::Yes | QMessageBox::No;
    case TIvpDialogButtons::OkCancel: return QMessageBox::Ok | QMessageBox::Cancel;
    case TIvpDialogButtons::YesNoCancel: return QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
    case TIvpDialogButtons::Ok: return QMessageBox::Ok;
  }
  return QMessageBox::Ok;
}

QMessageBox::StandardButton defaultOf(TIvpDialogDefaultButton button) {
  switch (button) {
    case TIvpDialogDefaultButton::Yes: return QMessageBox::Yes;
    case TIvpDialogDefaultButton::Ok: return QMessageBox::Ok;
    case TIvpDialogDefaultButton::No: return QMessageBox::No;
    case TIvpDialogDefaultButton::Cancel: return QMessageBox::Cancel;
  }
  return QMessageBox::NoButton;
}

// Clears what an earlier use of the dialog chose: the name in its field and
// the files selected in its lists, either of which "Open" would take.
void forgetChoice(QFileDialog& dialog) {
  // The field first: emptied, it selects the folder itself in the lists.
  if (auto* field = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))) field->clear();
  for (QAbstractItemView* view : dialog.findChildren<QAbstractItemView*>())
    if (QItemSelectionModel* selection = view->selectionModel()) selection->clear();
}

// Every column of the detail list as wide as what it shows (the sizes and
// dates arrive as the folder is read); a list wider than the dialog scrolls:
// a name or a date cut to "18 Dec...:29" tells the user nothing.
void fitColumns(QFileDialog& dialog) {
  auto* details = dialog.findChild<QTreeView*>(QStringLiteral("treeView"));
  if (!details) return;
  QHeaderView* header = details->header();
  header->setStretchLastSection(false);
  header->setSectionResizeMode(QHeaderView::ResizeToContents);
  details->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
}

// The suggestions a typed name brought up go with the dialog: left open, a
// popup stays over the window and takes the next click.
void closePopups(QFileDialog& dialog) {
  for (QLineEdit* field : dialog.findChildren<QLineEdit*>())
    if (QCompleter* completer = field->completer(); completer && completer->popup()) completer->popup()->hide();
}

// A dialog's filter lines in ascending Order; equal orders keep the store's order.
std::vector<TIvpDialogFileFilter*> filtersOf(TIvcStorageClient& client, const TIvpDialogFile* dialog) {
  std::vector<TIvpDialogFileFilter*> filters;
  for (TObject* object : TIvcQueryBuilder::Select(&TIvpDialogFileFilter::classRecord).From(&client).ToArray()) {
    auto* filter = static_cast<TIvpDialogFileFilter*>(object);
    if (filter->DialogFile == dialog) filters.push_back(filter);
  }
  std::stable_sort(filters.begin(), filters.end(),
                   [](const TIvpDialogFileFilter* a, const TIvpDialogFileFilter* b) { return a->Order < b->Order; });
  return filters;
}

// One change block of the host: the file dialog's Filename as chosen, the
// command deleted, the answer inserted.
void answerDialog(TIvrApplication& application, TIvpDialogExecuteEvent* command, const std::string& fileName,
                std::unique_ptr<TIvpDialogResultEvent> answer) {
  TIvpObject* sender = command->Sender;
  application.Change([&](TIvcStorageClient& client) {
    if (sender && sender->inheritsFrom(&TIvpDialogFile::classRecord)) {
      auto* dialog = static_cast<TIvpDialogFile*>(sender);
      if (dialog->Filename != fileName) {
        dialog->Filename = fileName;
        client.Update(dialog);
      }
    }
    client.Delete(command);
    client.Insert(answer.release());
  });
}

// The answer of a confirmed open dialog. The chosen file is read on a worker
// of its own, so that a slow disk or share never holds the window; a file
// that cannot be read (refused at once when it is no regular file or larger
// than any the program opens) still gets an answer, Cancel with the reason,
// or the server would wait for ever. The server may take the command back
// meanwhile: nothing is posted then. A filter it deletes meanwhile is named
// by no answer.
class TIvrOpenAnswer : public QObject {
public:
  TIvrOpenAnswer(TIvrApplication& application, TIvpDialogExecuteEvent& command, std::string fileName,
                 TIvpDialogFileFilter* filter)
      : application_(&application), command_(&command), fileName_(std::move(fileName)), filter_(filter) {
    watch(command_, commandWatch_);
    if (filter_) watch(filter_, filterWatch_);
  }
  ~TIvrOpenAnswer() override {
    // Freed in a postponed pass or by the host's end, its client still there.
    read_.reset();
    if (TIvrApplication* application = application_.data()) {
      TIvcSubscriptionId::Unsubscribe(commandWatch_, &application->Client());
      TIvcSubscriptionId::Unsubscribe(filterWatch_, &application->Client());
    }
  }
  TIvrOpenAnswer(const TIvrOpenAnswer&) = delete;
  TIvrOpenAnswer& operator=(const TIvrOpenAnswer&) = delete;

  // Kept by the host first: a file refused at once is answered here.
  void Start() {
    try {
      read_ = std::make_unique<TIvpChosenFileRead>(
          fileName_, [this](TIvcByteDynArray data, const std::string& failure) { done(std::move(data), failure); });
    } catch (const EIvpChosenFile& e) {
      done({}, e.what());
    }
  }

private:
  void watch(TObject* instance, TIvcSubscriptionId& id) {
    TIvcSubscriptionBuilder::ForInstance(instance)
        .On(&application_->Client())
        .When(TIvcInstanceState::ivcInstanceDestroyed)
        .Subscribe(TIvcNotificationHandler::bind<&TIvrOpenAnswer::deleted>(this), id);
  }
  void deleted(TObject*, const TIvcNotification& notification) {
    if (notification.Instance == command_) command_ = nullptr;
    if (notification.Instance == filter_) filter_ = nullptr;
  }

  void done(TIvcByteDynArray data, const std::string& failure) {
    TIvrApplication* application = application_.data();
    if (!application || application->Destroying()) return;
    if (command_) {
      TIvpObject* sender = command_->Sender;
      std::unique_ptr<TIvpDialogResultEvent> answer;
      if (failure.empty()) {
        answer = std::make_unique<TIvpDialogOpenFileResultEvent>(sender, filter_, std::move(data));
      } else {
        WriteRenderingLog("The chosen file cannot be read", failure, 1);
        answer = TIvpDialogOpenFileResultEvent::Failed(sender, filter_, failure);
      }
      answerDialog(*application, command_, fileName_, std::move(answer));
    }
    application->PostFree(std::unique_ptr<QObject>(this));
  }

  QPointer<TIvrApplication> application_;
  TIvpDialogExecuteEvent* command_;
  std::string fileName_;
  TIvpDialogFileFilter* filter_;
  TIvcSubscriptionId commandWatch_;
  TIvcSubscriptionId filterWatch_;
  std::unique_ptr<TIvpChosenFileRead> read_;
};

} // namespace

// --- TIvrDialogs ---

TIvrDialogs& TIvrDialogs::Instance() {
  GetSingleton(
      dialogsSlot, []() -> void* { return new TIvrDialogs; },
      [](void* instance) { delete static_cast<TIvrDialogs*>(instance); });
  return *reinterpret_cast<TIvrDialogs*>(dialogsSlot.load(std::memory_order_acquire));
}

void TIvrDialogs::SetFileDialogRunner(TFileDialogRunner runner) { runners().fileDialog = runner; }
void TIvrDialogs::SetMessageBoxRunner(TMessageBoxRunner runner) { runners().messageBox = runner; }

TIvrDialogs::TIvrDialogs()
    : openDialog_(std::make_unique<QFileDialog>(nullptr, QString::fromLatin1(kOpenTitle))),
      saveDialog_(std::make_unique<QFileDialog>(nullptr, QString::fromLatin1(kSaveTitle))) {
  openDialog_->setAcceptMode(QFileDialog::AcceptOpen);
  openDialog_->setFileMode(QFileDialog::ExistingFile);
  saveDialog_->setAcceptMode(QFileDialog::AcceptSave);
  saveDialog_->setFileMode(QFileDialog::AnyFile);
  for (QFileDialog* dialog : {openDialog_.get(), saveDialog_.get()}) {
    dialog->setOption(QFileDialog::ReadOnly);
    QObject::connect(dialog, &QDialog::finished, dialog, [dialog] { closePopups(*dialog); });
  }
  // The extension follows the filter the user picks, not the one the dialog opened with.
  QObject::connect(saveDialog_.get(), &QFileDialog::filterSelected, saveDialog_.get(),
                   [this](const QString& nameFilter) {
                     const qsizetype index = saveDialog_->nameFilters().indexOf(nameFilter);
                     saveDialog_->setDefaultSuffix(index >= 0 && index < saveMasks_.size()
                                                       ? MaskExtension(saveMasks_[index])
                                                       : QString());
                   });
}

TIvrDialogs::~TIvrDialogs() = default;

QStringList TIvrDialogs::Masks(const std::string& filter) {
  const QStringList pieces = qText(filter).split(QLatin1Char('|'));
  QStringList result;
  for (qsizetype i = 1; i < pieces.size(); i += 2) result.append(pieces[i].trimmed());
  return result;
}

QStringList TIvrDialogs::NameFilters(const std::string& filter) {
  const QStringList pieces = qText(filter).split(QLatin1Char('|'));
  QStringList result;
  for (qsizetype i = 0; i + 1 < pieces.size(); i += 2) {
    QString patterns = pieces[i + 1].trimmed();
    patterns.replace(QLatin1Char(';'), QLatin1Char(' '));
    const QString shown = QStringLiteral(" (") + patterns + QLatin1Char(')');
    // The dialog reads the patterns from the last brackets; a description
    // that already ends with them is taken as it is.
    result.append(pieces[i].endsWith(shown) ? pieces[i] : pieces[i] + shown);
  }
  return result;
}

QString TIvrDialogs::MaskExtension(const QString& mask) {
  const QString first = mask.trimmed().section(QLatin1Char(';'), 0, 0).trimmed().section(QLatin1Char(' '), 0, 0);
  const qsizetype dot = first.lastIndexOf(QLatin1Char('.'));
  if (dot < 0) return {};
  QString extension = first.mid(dot + 1);
  if (extension.isEmpty() || extension.contains(QLatin1Char('*')) || extension.contains(QLatin1Char('?')))
    return {};
  return extension;
}

std::string TIvrDialogs::GetFolder(const std::string& filter) const {
  for (const TIvrFoldersMapItem& item : foldersMap_)
    if (item.Filter == filter) return item.Folder;
  return {};
}

void TIvrDialogs::SetFolder(const std::string& filter, const std::string& folder) {
  for (TIvrFoldersMapItem& item : foldersMap_)
    if (item.Filter == filter) {
      item.Folder = folder;
      return;
    }
  foldersMap_.push_back({filter, folder});
}

bool TIvrDialogs::ExecuteOpen(std::string& fileName, int& filterIndex, const std::string& title,
                              const std::string& filter) {
  return execute(*openDialog_, fileName, filterIndex, title, filter, QString::fromLatin1(kOpenTitle));
}

bool TIvrDialogs::ExecuteSave(std::string& fileName, int& filterIndex, const std::string& title,
                              const std::string& filter) {
  return execute(*saveDialog_, fileName, filterIndex, title, filter, QString::fromLatin1(kSaveTitle));
}

bool TIvrDialogs::execute(QFileDialog& dialog, std::string& fileName, int& filterIndex, const std::string& title,
                          const std::string& filter, const QString& defaultTitle) {
  const QString name = qText(fileName);
  QString folder = folderOf(name);
  if (folder.isEmpty()) folder = qText(GetFolder(filter));
  dialog.setWindowTitle(title.empty() ? defaultTitle : qText(title));
  const QStringList nameFilters = NameFilters(filter);
  dialog.setNameFilters(nameFilters);
  if (filterIndex >= 1 && filterIndex <= nameFilters.size()) dialog.selectNameFilter(nameFilters[filterIndex - 1]);
  if (&dialog == saveDialog_.get()) {
    saveMasks_ = Masks(filter);
    const qsizetype index = filterIndex >= 1 && filterIndex <= saveMasks_.size() ? filterIndex - 1 : 0;
    dialog.setDefaultSuffix(saveMasks_.isEmpty() ? QString() : MaskExtension(saveMasks_[index]));
  }
  if (!folder.isEmpty()) dialog.setDirectory(folder);
  // The two dialogs serve every action: a file chosen for another one (a
  // firmware file, say) must not stand chosen here, and the dialog keeps it
  // when no name is given.
  forgetChoice(dialog);
  dialog.selectFile(QFileInfo(name).fileName());
  // Again at each use: the dialog restores its list's last layout when it shows.
  fitColumns(dialog);

  QString chosen;
  int chosenIndex = 0;
  const TFileDialogRunner runner = runners().fileDialog ? runners().fileDialog : &runFileDialog;
  if (!runner(dialog, chosen, chosenIndex)) return false;
  fileName = utf8(chosen);
  filterIndex = chosenIndex;
  SetFolder(filter, utf8(folderOf(chosen)));
  return true;
}

TIvpDialogResult TIvrDialogs::ShowConfirmation(QWidget* window, const std::string& caption, const std::string& message,
                                               TIvpDialogMessageType messageType, TIvpDialogButtons buttons,
                                               TIvpDialogDefaultButton defaultButton) {
  QWidget* top = window ? window->window() : nullptr;
  if (top) top->activateWindow();
  const QString title = caption.empty() && top ? top->windowTitle() : qText(caption);
  QMessageBox box(iconOf(messageType), title, qText(message), buttonsOf(buttons), top);
  // A default that is not among the buttons leaves the box's own choice.
  if (QAbstractButton* preferred = box.button(defaultOf(defaultButton)))
    box.setDefaultButton(static_cast<QPushButton*>(preferred));
  const TMessageBoxRunner runner = runners().messageBox ? runners().messageBox : &runMessageBox;
  QAbstractButton* pressed = runner(box);
  switch (pressed ? box.standardButton(pressed) : QMessageBox::NoButton) {
    case QMessageBox::Ok: return TIvpDialogResult::Ok;
    case QMessageBox::Yes: return TIvpDialogResult::Yes;
    case QMessageBox::No: return TIvpDialogResult::No;
    default: return TIvpDialogResult::Cancel;
  }
}

// --- TIvrDialogsExecuteEvent ---

TIvrDialogsExecuteEvent::TIvrDialogsExecuteEvent(TIvrApplication& application, TIvpDialogExecuteEvent& command)
    : application_(&application), command_(&command) {
  TIvcStorageClient& client = application.Client();
  // The dialog's loop may deliver the server's commits, which may take the command back.
  TIvcSubscriptionBuilder::ForInstance(command_)
      .On(&client)
      .When(TIvcInstanceState::ivcInstanceDestroyed)
      .Subscribe(TIvcNotificationHandler::bind<&TIvrDialogsExecuteEvent::commandDeleted>(this), commandWatch_);

  TIvpObject* sender = command.Sender;
  TIvrDialogs& dialogs = TIvrDialogs::Instance();
  if (sender && (sender->classType() == &TIvpDialogFileOpen::classRecord ||
                 sender->classType() == &TIvpDialogFileSave::classRecord)) {
    auto* dialog = static_cast<TIvpDialogFile*>(sender);
    const std::vector<TIvpDialogFileFilter*> filters = filtersOf(client, dialog);
    std::string filterText;
    for (const TIvpDialogFileFilter* filter : filters) {
      if (!filterText.empty()) filterText += '|';
      filterText += filter->Caption;
    }
    fileName_ = dialog->Filename;
    int filterIndex = 1;
    if (dialog->Filter) {
      const auto preselected = std::find(filters.begin(), filters.end(), dialog->Filter);
      if (preselected != filters.end()) filterIndex = static_cast<int>(preselected - filters.begin()) + 1;
    }
    const bool confirmed = sender->classType() == &TIvpDialogFileOpen::classRecord
                               ? dialogs.ExecuteOpen(fileName_, filterIndex, {}, filterText)
                               : dialogs.ExecuteSave(fileName_, filterIndex, {}, filterText);
    result_ = confirmed ? TIvpDialogResult::Ok : TIvpDialogResult::Cancel;
    if (confirmed && filterIndex >= 1 && filterIndex <= static_cast<int>(filters.size()))
      chosenFilter_ = filters[static_cast<std::size_t>(filterIndex - 1)];
  } else if (sender && sender->classType() == &TIvpDialogConfirmation::classRecord) {
    auto* dialog = static_cast<TIvpDialogConfirmation*>(sender);
    result_ = dialogs.ShowConfirmation(&application, dialog->Caption, dialog->Message, dialog->MessageType,
                                       dialog->Buttons, dialog->DefaultButton);
  }
}

TIvrDialogsExecuteEvent::~TIvrDialogsExecuteEvent() {
  TIvrApplication* application = application_.data();
  if (!application || application->Destroying()) return;
  TIvcSubscriptionId::Unsubscribe(commandWatch_, &application->Client());
  if (commandGone_) return;
  try {
    postAnswer();
  } catch (const std::exception& e) {
    WriteRenderingLog("The answer of a dialog was not posted", e.what(), 2);
  } catch (...) {
    WriteRenderingLog("The answer of a dialog was not posted", {}, 2);
  }
}

void TIvrDialogsExecuteEvent::commandDeleted(TObject*, const TIvcNotification&) { commandGone_ = true; }

void TIvrDialogsExecuteEvent::postAnswer() {
  TIvrApplication& application = *application_;
  TIvpObject* sender = command_->Sender;
  const bool open = sender && sender->classType() == &TIvpDialogFileOpen::classRecord;
  if (open && result_ == TIvpDialogResult::Ok) {
    // The answer follows once the file is read.
    auto answer = std::make_unique<TIvrOpenAnswer>(application, *command_, fileName_, chosenFilter_);
    TIvrOpenAnswer& started = *answer;
    application.Keep(std::move(answer));
    started.Start();
    return;
  }
  std::unique_ptr<TIvpDialogResultEvent> answer;
  if (open)
    answer = std::make_unique<TIvpDialogOpenFileResultEvent>(sender, result_, chosenFilter_);
  else
    answer = std::make_unique<TIvpDialogResultEvent>(sender, result_, chosenFilter_);
  answerDialog(application, command_, fileName_, std::move(answer));
}

std::unique_ptr<QObject> TIvrDialogsExecuteEvent::Make(TIvrApplication& application, TIvpObject& command) {
  return std::make_unique<TIvrDialogsExecuteEvent>(application, static_cast<TIvpDialogExecuteEvent&>(command));
}

namespace {
// An information message whose default is No: Enter never replaces a file.
bool askYesOrNo(QWidget* parent, const QString& caption, const QString& message) {
  return TIvrDialogs::Instance().ShowConfirmation(parent, utf8(caption), utf8(message),
                                                  TIvpDialogMessageType::Information, TIvpDialogButtons::YesNo,
                                                  TIvpDialogDefaultButton::No) == TIvpDialogResult::Yes;
}
} // namespace

void TIvrDialogsExecuteEvent::Register() {
  TIvrApplication::RegisterDialogExecutor(&TIvrDialogsExecuteEvent::Make);
  TIvrApplication::SetQuestion(&askYesOrNo);
}

} // namespace Ivra
