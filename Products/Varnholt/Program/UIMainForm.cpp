#include "Products/Varnholt/Program/UIMainForm.h"

#include <cerrno>
#include <cstdio>
#include <system_error>
#include <utility>

#include <QCoreApplication>
#include <QMessageBox>
#include <QTimer>

#include "Frameworks/Core/MetaContainers/Stateful.h"
#include "Frameworks/Core/MetaContainers/Storage.h"
#include "Frameworks/Core/Metadata/Metadata.h"
#include "Frameworks/Core/Rtl/Log.h"
#include "Frameworks/Presentation/Classes/Catalogue.h"
#include "Frameworks/PresentationRendering/Classes/Application.h"
#include "Frameworks/PresentationRendering/Renderers/Plugins.h"
#include "Frameworks/PresentationRendering/Widgets/Hint.h"
#include "Frameworks/PresentationServer/Classes/ChangeBlocks.h"
#include "Products/Varnholt/MainForm.h"

namespace Ivra {

namespace {

// A second attempt waits a little: what was short may be back by then.
constexpr int kRetryDelayMs = 1000;

} // namespace

TIvhToolsUIMainForm::TIvhToolsUIMainForm(std::vector<std::string> arguments, QWidget* owner)
    : TIvrFormApplication(owner), arguments_(std::move(arguments)) {
  setWindowTitle(QString::fromUtf8(TIvhToolsMainForm::kProgramName));
  // One per process: the window that makes it owns it.
  if (!TIvrApplicationHint::Instance()) hint_ = std::make_unique<TIvrApplicationHint>(this);
}

TIvhToolsUIMainForm::~TIvhToolsUIMainForm() {
  try {
    Teardown();
  } catch (const std::exception& e) {
    // A destructor may not raise; the log keeps what went wrong.
    TIvcLog::Instance().WriteMessage("Teardown failed", {std::string_view(e.what())}, 0, ivcLogError);
  }
}

bool TIvhToolsUIMainForm::MayRetryStart(const std::exception& error) noexcept {
  const auto* system = dynamic_cast<const std::system_error*>(&error);
  // On Linux both categories carry errno values.
  if (!system || (system->code().category() != std::generic_category() &&
                  system->code().category() != std::system_category()))
    return false;
  switch (system->code().value()) {
  case EAGAIN:
  case EINTR:
  case EMFILE:
  case ENFILE:
  case ENOMEM:
  case ENOSPC:
  case EBUSY:
    return true;
  default:
    return false;
  }
}

void TIvhToolsUIMainForm::Start() {
  ++startAttempts_;
  try {
    storage_ = std::make_unique<TIvcStorage>(BuildPresentationCatalogue());
    AttachStorage(*storage_, TIvhToolsMainForm::kProgramName);
    // The plugins host comes after the rendering host and goes before it.
    plugins_ = std::make_unique<TIvrPluginsManager>(*Application());
    client_ = std::make_unique<TIvcStorageClient>(*storage_, TIvcStorageClientMode::Reactional, nullptr);
    IvsChangeBlock(*client_, [&] { mainForm_ = std::make_unique<TIvhToolsMainForm>(*client_, arguments_); });
  } catch (const std::exception& e) {
    startFailed(e);
  }
}

void TIvhToolsUIMainForm::startFailed(const std::exception& error) {
  const std::string reason = error.what();
  TIvcLog::Instance().WriteMessage("Start failed", {std::string_view(reason)}, 0, ivcLogError);
  try {
    Teardown();
  } catch (const std::exception& e) {
    TIvcLog::Instance().WriteMessage("Teardown failed", {std::string_view(e.what())}, 0, ivcLogError);
  }
  const bool retry = MayRetryStart(error) && startAttempts_ < kStartAttempts;
  startFailed_ = !retry;
  // Standard error too: a user who started the program from a terminal sees
  // the reason there when the box cannot be read.
  std::fprintf(stderr, "%s: %s\n", TIvhToolsMainForm::kProgramName, reason.c_str());

  // Not modal: the loop goes on, and the box's end decides what follows.
  auto* box = new QMessageBox(QMessageBox::Critical, QString::fromUtf8(TIvhToolsMainForm::kProgramName),
                              QString::fromStdString(reason), QMessageBox::Ok, this);
  box->setAttribute(Qt::WA_DeleteOnClose);
  startErrorBox_ = box;
  QObject::connect(box, &QDialog::finished, this, [this, retry] {
    startErrorBox_ = nullptr;
    if (retry) {
      QTimer::singleShot(kRetryDelayMs, this, [this] { QCoreApplication::postEvent(this, new QEvent(kStartEvent)); });
      return;
    }
    QCoreApplication::exit(kStartFailedExitCode);
  });
  box->open();
}

void TIvhToolsUIMainForm::Teardown() {
  if (plugins_) std::exchange(plugins_, nullptr).reset();
  DetachStorage();
  if (mainForm_) {
    IvsChangeBlock(*client_, [&] { std::exchange(mainForm_, nullptr).reset(); });
  }
  if (storage_) {
    // Everything the main form made should have gone with it.
    lastTeardown_.Objects = storage_->Master().Vault().Count();
    lastTeardown_.Subscriptions = client_ ? client_->Notifier().Count() : 0;
    if (lastTeardown_.Objects != 0 || lastTeardown_.Subscriptions != 0)
      TIvcLog::Instance().WriteMessage("Left behind at teardown (presentation objects, subscriptions)",
                                       {static_cast<std::int64_t>(lastTeardown_.Objects),
                                        static_cast<std::int64_t>(lastTeardown_.Subscriptions)},
                                       0, ivcLogWarning);
  }
  if (client_) std::exchange(client_, nullptr).reset();
  if (storage_) std::exchange(storage_, nullptr).reset();
}

void TIvhToolsUIMainForm::FormCloseQuery(QObject*, bool& canClose) {
  canClose = true;
  if (exitConfirmed_ || !mainForm_) return;
  canClose = mainForm_->QueryExit([this](bool exit) {
    if (!exit) return;
    exitConfirmed_ = true;
    // The answer arrives inside a commit of the store: the window closes
    // (and tears that store down) only once the commit is over.
    QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
  });
}

} // namespace Ivra
