/*
 * Runs the rendering host: a hidden widget that watches a store through its own client and turns
 * new forms, previews, dialog commands, print and process requests into Qt work. Changes to the
 * store go through runChange, which commits the whole block or cancels it. Work that must not run
 * inside a notification is queued and done from a posted event, calls before frees. Failures are
 * collected and shown from an event of their own. The queues, the running batches and the busy
 * list hold bare renderer addresses, so a renderer that goes must be struck from them by forget.
 */
#include "Frameworks/PresentationRendering/Classes/Application.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <system_error>
#include <utility>

#include <QApplication>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QFileInfo>
#include <QMessageBox>
#include <QPainter>
#include <QPrinter>
#include <QSaveFile>
#include <QUrl>

#include "Frameworks/Core/MetaContainers/Storage.h"
#include "Frameworks/Core/Rtl/Exceptions.h"
#include "Frameworks/Core/Rtl/Paths.h"
#include "Frameworks/Core/Scripting/Builders.h"
#include "Frameworks/Presentation/Classes/Dialogs.h"
#include "Frameworks/Presentation/Classes/Events.h"
#include "Frameworks/Presentation/Classes/Forms.h"
#include "Frameworks/Presentation/Classes/Images.h"
#include "Frameworks/Presentation/Classes/Printing.h"
#include "Frameworks/PresentationRendering/Classes/Log.h"
#include "Frameworks/PresentationRendering/Mappers/Instance.h"
#include "Frameworks/PresentationRendering/Mappers/Style.h"
#include "Frameworks/PresentationRendering/Renderers/AudioQueue.h"
#include "Frameworks/PresentationRendering/Renderers/Definitions.h"

namespace Ivra {
namespace {
constexpr std::string_view ivraModule = "Ivra.PresentationRendering.Application";

bool askWithMessageBox(QWidget* parent, const QString& caption, const QString& message) {
  QMessageBox box(QMessageBox::Information, caption, message, QMessageBox::Yes | QMessageBox::No, parent);
  // Pressing Enter without reading must not confirm, so No is the default.
  box.setDefaultButton(QMessageBox::No);
  return box.exec() == QMessageBox::Yes;
}

void showErrorBox(QWidget* parent, const QString& message) {
  QMessageBox::critical(parent, QCoreApplication::applicationName(), message);
}

// What other modules plug in. Main thread only, like everything here.
struct Registrations {
  std::map<TClass, TIvrRendererMaker> renderers;
  TIvrApplicationRendererMaker applicationRenderer = nullptr;
  TIvrCommandMaker dialogExecutor = nullptr;
  TIvrCommandMaker imagePreview = nullptr;
  // This and errorBox are called without a null check; their setters put the default back when
  // given null.
  TIvrQuestion question = &askWithMessageBox;
  TIvrErrorBox errorBox = &showErrorBox;
  // Every live host, oldest first.
  std::vector<TIvrApplication*> hosts;
};

Registrations& registrations() {
  static Registrations instance;
  return instance;
}

QWidget* checkedOwner(QWidget* owner) {
  // Checked while the base class is being initialised, before the owner is used as a widget's
  // parent.
  IVC_ASSERT_MSG(owner && owner->isWindow(), "The rendering host's owner must be a form");
  return owner;
}

// The result of opening a file or an address, from why it could not be
// reached: a path that is missing (or has a missing folder) is not found, one
// behind a folder the user may not enter is denied.
TIvpExecuteProcessResult openWithDesktop(const std::string& target) {
  const QString text = QString::fromStdString(target);
  const QUrl asUrl(text, QUrl::StrictMode);
  // A scheme of one letter is a drive, not an address.
  const bool address = asUrl.isValid() && asUrl.scheme().size() > 1 && asUrl.scheme() != QLatin1String("file");
  QUrl url;
  if (address) {
    url = asUrl;
  } else {
    const QString path = asUrl.scheme() == QLatin1String("file") ? asUrl.toLocalFile() : text;
    struct stat status {};
    if (path.isEmpty() || ::stat(QFile::encodeName(path).constData(), &status) != 0) {
      // An empty path never reaches stat, so errno says nothing about it; it counts as a missing
      // file.
      const int error = path.isEmpty() ? ENOENT : errno;
      if (error == EACCES) return TIvpExecuteProcessResult::AccessDenied;
      if (error == ENOENT || error == ENOTDIR) return TIvpExecuteProcessResult::NotFound;
      return TIvpExecuteProcessResult::Failed;
    }
    // A relative path is resolved against the working directory, as stat did above, so the file
    // opened is the one that was checked.
    url = QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath());
  }
  // Started means that the desktop took the request, not that a program has shown the target.
  return QDesktopServices::openUrl(url) ? TIvpExecuteProcessResult::Started : TIvpExecuteProcessResult::Failed;
}

// Written whole to a temporary file beside the target, then renamed over
// it: a failure leaves the old file as it was. The rename would replace a
// read-only file too: one the user may not write is refused first.
void writeWholeFile(const std::string& filename, const TIvcByteDynArray& data) {
  if (!mayReplaceFile(filename))
    throw Exception("Cannot write " + filename + ": " + std::system_category().message(errno));
  QSaveFile file(QString::fromStdString(filename));
  // The chain stops at the first failure, and a short write counts as one. Without commit,
  // QSaveFile discards its temporary file and the target stays untouched.
  const bool written = file.open(QIODevice::WriteOnly) &&
                       file.write(reinterpret_cast<const char*>(data.data()), static_cast<qint64>(data.size())) ==
                           static_cast<qint64>(data.size()) &&
                       file.commit();
  if (!written) throw Exception("Cannot write " + filename + ": " + file.errorString().toStdString());
}

} // namespace

// Learns that a stored object was deleted, so that nobody reads it after:
// once freed, its address tells nothing (another object may live there).
class TIvrDeletionWatch {
public:
  // The subscription is bound to this object's address, which is why a watch cannot be copied. The
  // client must outlive the watch, as the destructor unsubscribes through it.
  TIvrDeletionWatch(TIvcStorageClient& client, TObject* instance) : client_(client) {
    TIvcSubscriptionBuilder::ForInstance(instance)
        .On(&client)
        .When(TIvcInstanceState::ivcInstanceDestroyed)
        .Subscribe(TIvcNotificationHandler::bind<&TIvrDeletionWatch::deleted>(this), id_);
  }
  ~TIvrDeletionWatch() { TIvcSubscriptionId::Unsubscribe(id_, &client_); }
  TIvrDeletionWatch(const TIvrDeletionWatch&) = delete;
  TIvrDeletionWatch& operator=(const TIvrDeletionWatch&) = delete;

  [[nodiscard]] bool Gone() const noexcept { return gone_; }

private:
  void deleted(TObject*, const TIvcNotification&) { gone_ = true; }

  TIvcStorageClient& client_;
  TIvcSubscriptionId id_;
  bool gone_ = false;
};

// --- the factory ---

void TIvrApplication::RegisterRenderer(TClass definitionClass, TIvrRendererMaker maker) {
  // A null maker takes the registration away; a second one for the same class replaces the first.
  if (maker)
    registrations().renderers[definitionClass] = maker;
  else
    registrations().renderers.erase(definitionClass);
}

void TIvrApplication::RegisterApplicationRenderer(TIvrApplicationRendererMaker maker) {
  registrations().applicationRenderer = maker;
}

void TIvrApplication::RegisterDialogExecutor(TIvrCommandMaker maker) { registrations().dialogExecutor = maker; }

void TIvrApplication::RegisterImagePreview(TIvrCommandMaker maker) { registrations().imagePreview = maker; }

void TIvrApplication::SetQuestion(TIvrQuestion question) {
  registrations().question = question ? question : &askWithMessageBox;
}

void TIvrApplication::SetErrorBox(TIvrErrorBox errorBox) {
  registrations().errorBox = errorBox ? errorBox : &showErrorBox;
}

TIvrAbstractRenderer* TIvrApplication::CreateRenderer(TIvrAbstractRenderer* parentRenderer, TIvpObject* definition) {
  if (!definition) return nullptr;
  const auto& makers = registrations().renderers;
  // The lookup is by exact class: a class derived from a registered one needs an entry of its own.
  // A class without an entry gives null, which the caller must expect.
  const auto found = makers.find(definition->classType());
  if (found == makers.end()) return nullptr;
  TIvrAbstractRenderer* renderer = found->second(*this, *definition, parentRenderer);
  if (!renderer) return nullptr;
  IVC_ASSERT_MSG(renderer->Control(), "A renderer without control");
  return renderer;
}

// --- construction ---

TIvrApplication::TIvrApplication(QWidget* owner, std::string name, TIvcStorage& storage,
                                 TIvrAudioSinkFactory audioSinks)
    : QWidget(checkedOwner(owner)), name_(std::move(name)), storage_(storage) {
  setObjectName(QString::fromStdString(name_));
  hide();
  styleMapper_ = std::make_unique<TIvrStyleMapper>();
  instanceMapper_ = std::make_unique<TIvrInstanceMapper<TIvrAbstractRenderer>>();
  postponedCalls_.reserve(64);
  postponedFrees_.reserve(256);
  // Added before the client exists, so storageCommitting has to cope with a null client_.
  storage_.AddCommittingHandler(TIvcStorageCommittingEvent::bind<&TIvrApplication::storageCommitting>(this));
  try {
    client_ = std::make_unique<TIvcStorageClient>(storage_, TIvcStorageClientMode::Ordinary, nullptr);
    subscribe(&TIvpForm::classRecord, TIvcNotificationHandler::bind<&TIvrApplication::formCreated>(this));
    subscribe(&TIvpImagePreview::classRecord,
              TIvcNotificationHandler::bind<&TIvrApplication::imagePreviewCreated>(this));
    subscribe(&TIvpDialogExecuteEvent::classRecord,
              TIvcNotificationHandler::bind<&TIvrApplication::dialogCommandCreated>(this));
    subscribe(&TIvpDialogSaveExecute::classRecord,
              TIvcNotificationHandler::bind<&TIvrApplication::dialogCommandCreated>(this));
    subscribe(&TIvpPrintControlEvent::classRecord,
              TIvcNotificationHandler::bind<&TIvrApplication::printControlCreated>(this));
    subscribe(&TIvpExecuteProcess::classRecord,
              TIvcNotificationHandler::bind<&TIvrApplication::executeProcessCreated>(this));
    if (owner->isMinimized()) owner->showNormal();
    audioQueue_ = std::make_unique<TIvrAudioQueue>(*client_, std::move(audioSinks));
    // Listed last, so that EndEscapedError meets only hosts that were built completely.
    registrations().hosts.push_back(this);
  } catch (...) {
    // The destructor does not run when the constructor raises. Without this line the store would
    // keep a handler bound to a host that no longer exists.
    storage_.RemoveCommittingHandler(TIvcStorageCommittingEvent::bind<&TIvrApplication::storageCommitting>(this));
    throw;
  }
}

TIvrApplication::~TIvrApplication() {
  // Taken off the list first, so that an escaped error is not reported to a host that is going
  // away.
  std::erase(registrations().hosts, this);
  destroying_ = true;
  ReleaseApplicationRenderer();
  audioQueue_.reset();
  printer_.reset();
  // Done while client_ still lives and before the renderers go, so no notification starts new work
  // during the teardown.
  for (TIvcSubscriptionId& id : subscriptions_) TIvcSubscriptionId::Unsubscribe(id, client_.get());
  // A component already deleted by its Qt parent reads null here, and deleting null does nothing.
  for (QPointer<QObject>& component : std::exchange(kept_, {})) delete component.data();
  // Renderers made outside the main form's tree end with the host too.
  const std::vector<TIvrAbstractRenderer*> live = renderers_;
  // Walks a copy, because removeRenderer erases from renderers_ and would upset a loop over the
  // list itself.
  for (TIvrAbstractRenderer* renderer : live) renderer->Release();
  // Queued calls are dropped; queued frees run, as many passes as freeing takes.
  postponedCalls_.clear();
  while (!postponedFrees_.empty() || !heldFrees_.empty()) {
    // No call will return to hand these back, so held frees are queued again here. The busy marks
    // are cleared with them; otherwise freeNow would hold the same renderers again and the loop
    // would not end.
    for (TIvrAbstractRenderer* renderer : std::exchange(heldFrees_, {})) postponedFrees_.push_back({renderer, {}});
    busy_.clear();
    runFrees();
  }
  // Comes after the calls were cleared and the renderers freed: the watches inside queued calls
  // unsubscribe through this client.
  client_.reset();
  styleMapper_.reset();
  instanceMapper_.reset();
  storage_.RemoveCommittingHandler(TIvcStorageCommittingEvent::bind<&TIvrApplication::storageCommitting>(this));
}

void TIvrApplication::subscribe(TClass cls, TIvcNotificationHandler handler) {
  TIvcSubscriptionId id;
  TIvcSubscriptionBuilder::ForClass(cls)
      .On(client_.get())
      .When(TIvcInstanceState::ivcInstanceCreated)
      .Sources(ivcSourceOtherClients)
      .Subscribe(handler, id);
  subscriptions_.push_back(id);
}

// --- change operations ---

void TIvrApplication::BeginUpdate() { client_->BeginUpdate(); }

void TIvrApplication::CommitUpdate() {
  // Committing can rebuild or disable controls and so lose the focus; it is noted before and given
  // back after.
  RememberFocus();
  QApplication::setOverrideCursor(Qt::WaitCursor);
  // A destructor does the restoring, so a commit that raises also gives back cursor and focus. Qt
  // stacks override cursors, so each one set needs exactly one restore, also when commits nest.
  struct Restore {
    TIvrApplication& host;
    ~Restore() {
      QApplication::restoreOverrideCursor();
      host.RestoreFocus();
    }
  } restore{*this};
  client_->EndUpdate();
}

void TIvrApplication::RollbackUpdate() { client_->CancelUpdate(); }

// Runs write inside one change block and tells whether it was committed. Only the outermost call
// reports a failure. With a change inside a change, the outer call sees changing_ at 0 and the
// inner one at 1; if the inner write raises, the inner call cancels its block and raises again,
// then the outer call cancels its own, reports once and returns false.
bool TIvrApplication::runChange(TWrite write, void* context, bool interactive) {
  const bool outermost = changing_ == 0;
  ++changing_;
  struct Leave {
    int& changing;
    ~Leave() { --changing; }
  } leave{changing_};
  // Stays false when BeginUpdate itself raises; there is then no block to cancel.
  bool opened = false;
  try {
    BeginUpdate();
    opened = true;
    write(context, *client_);
    if (interactive) CommitUpdate();
    else client_->EndUpdate();
    return true;
  } catch (...) {
    // A block that raised stays open: the store is put back as it was.
    if (opened) {
      try {
        RollbackUpdate();
      } catch (const std::exception& e) {
        // A failed cancel is only logged, so that the error that caused it remains the one passed
        // on or reported.
        WriteRenderingLog("A refused change could not be cancelled", e.what(), 2);
      }
    }
    if (!outermost) throw;
    // A value refused is the user's business; a broken invariant is ours.
    int severity = 1;
    // Raises the caught error again merely to sort it by type. Once this inner handler is left,
    // current_exception is the original error again, as the report below needs.
    try {
      throw;
    } catch (const EAssertionFailed&) {
      severity = 2;
    } catch (...) {
    }
    ReportFailure("A change was not made", Describe(std::current_exception()), severity);
    return false;
  }
}

bool TIvrApplication::PostEvent(std::unique_ptr<TIvpObject> event) {
  // The pointer gives up the event only inside the open block; if the block cannot be opened, the
  // event is still freed by its unique_ptr.
  return Change([&](TIvcStorageClient& client) { client.Insert(event.release()); });
}

bool TIvrApplication::UpdateObject(TObject* object) {
  return Change([object](TIvcStorageClient& client) { client.Update(object); });
}

bool TIvrApplication::UpdateObjectDirect(TObject* object) {
  return ChangeDirect([object](TIvcStorageClient& client) { client.Update(object); });
}

// Cancels one level per pass until no block is open. A client that the store has let go has
// nothing to cancel, hence the test of Storage.
void TIvrApplication::abandonChanges() noexcept {
  try {
    while (client_ && client_->Storage() && client_->Depth() > 0) client_->CancelUpdate();
  } catch (const std::exception& e) {
    WriteRenderingLog("An open change could not be cancelled", e.what(), 2);
  }
}

// --- failures ---

std::string TIvrApplication::Describe(const std::exception_ptr& error) {
  try {
    // A null pointer, like an error not derived from std::exception, ends up as the general text
    // below.
    if (error) std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
  }
  return "Unknown error";
}

void TIvrApplication::ReportFailure(std::string_view context, const std::string& message, int severity) {
  WriteRenderingLog(context, message, severity);
  // Each failure is logged, but a text already waiting to be shown is not queued twice, so a
  // repeated error does not bring up a row of equal boxes.
  if (std::find(pendingFailures_.begin(), pendingFailures_.end(), message) != pendingFailures_.end()) return;
  pendingFailures_.push_back(message);
  // A size of 1 means the list was empty, so no event is under way. Three different failures in a
  // row post one event, and showFailures then shows three boxes.
  if (pendingFailures_.size() == 1) QCoreApplication::postEvent(this, new QEvent(kFailureEvent));
}

void TIvrApplication::showFailures() {
  // A box runs a loop: what fails meanwhile waits for the next event.
  for (const std::string& message : std::exchange(pendingFailures_, {}))
    registrations().errorBox(window(), QString::fromStdString(message));
}

void TIvrApplication::EndEscapedError(const std::exception_ptr& error) {
  const std::string message = Describe(error);
  const std::vector<TIvrApplication*> hosts = registrations().hosts;
  // Nothing tells which host had a change open when the error escaped, so the open blocks of every
  // host are cancelled.
  for (TIvrApplication* host : hosts) host->abandonChanges();
  if (!hosts.empty()) {
    // The newest host shows the message, through its own queue of failures.
    hosts.back()->ReportFailure("An event handler raised", message);
    return;
  }
  WriteRenderingLog("An event handler raised", message, 2);
  // With no host to queue it, the box goes through the application object's event loop. The
  // message is captured by value because the box opens after this method has returned.
  QMetaObject::invokeMethod(
      QCoreApplication::instance(),
      [message] { registrations().errorBox(QApplication::activeWindow(), QString::fromStdString(message)); },
      Qt::QueuedConnection);
}

void TIvrApplication::RememberFocus() { focusedControl_ = QApplication::focusWidget(); }

void TIvrApplication::RestoreFocus() { FocusControl(focusedControl_); }

void TIvrApplication::FocusControl(QWidget* control) {
  // A control that cannot take the focus is passed over, and the one remembered before stays
  // remembered.
  if (!control || !control->isVisible() || !control->isEnabled() || control->focusPolicy() == Qt::NoFocus) return;
  focusedControl_ = control;
  control->setFocus(Qt::OtherFocusReason);
}

// --- postponed work ---

void TIvrApplication::postMessage() {
  // One event serves all work queued until it arrives; runPostponed clears the flag. It is set
  // after the post, so a post that raises does not block later ones.
  if (messagePosted_) return;
  QCoreApplication::postEvent(this, new QEvent(kPostponedEvent));
  messagePosted_ = true;
}

// Queues method for the next batch. An equal call still waiting is not added again, but a batch
// already running has left this queue, so a method may queue itself anew while it runs.
void TIvrApplication::PostCall(TPostponedMethod method, TObject* argument) {
  IVC_ASSERT_MSG(method, "A postponed call needs a method");
  for (const TPostponedItem& item : postponedCalls_)
    if (item.Method == method && item.Argument == argument) return;
  TPostponedItem item{method, argument, nullptr};
  // Only an argument held by the store can be watched. The watch is shared because items are
  // copied when they run.
  if (argument && client_->Storage() && client_->Contains(argument))
    item.ArgumentWatch = std::make_shared<TIvrDeletionWatch>(*client_, argument);
  postponedCalls_.push_back(std::move(item));
  postMessage();
}

void TIvrApplication::PostFree(TIvrAbstractRenderer* renderer) {
  IVC_ASSERT_MSG(renderer, "Nothing to free");
  // A renderer may stand only once in the two lists, or it would be deleted twice.
  for (const TPostponedFree& entry : postponedFrees_)
    if (entry.Renderer == renderer) return;
  if (std::find(heldFrees_.begin(), heldFrees_.end(), renderer) != heldFrees_.end()) return;
  postponedFrees_.push_back({renderer, {}});
  postMessage();
}

void TIvrApplication::PostFree(std::unique_ptr<QObject> component) {
  IVC_ASSERT_MSG(component, "Nothing to free");
  // Its owner may free it first; the guarded pointer then reads null.
  postponedFrees_.push_back({nullptr, QPointer<QObject>(component.release())});
  postMessage();
}

void TIvrApplication::Keep(std::unique_ptr<QObject> component) {
  IVC_ASSERT_MSG(component, "Nothing to keep");
  // Components that their owners have deleted meanwhile are dropped first, so the list does not
  // grow with dead entries.
  std::erase_if(kept_, [](const QPointer<QObject>& kept) { return kept.isNull(); });
  kept_.emplace_back(component.release());
}

bool TIvrApplication::event(QEvent* event) {
  // The host's own event types bring queued work back through the event loop, outside the
  // notification or handler that queued it.
  if (event->type() == kPostponedEvent) {
    runPostponed();
    return true;
  }
  if (event->type() == kClientDetachedEvent) {
    clientDetached();
    return true;
  }
  if (event->type() == kFailureEvent) {
    showFailures();
    return true;
  }
  return QWidget::event(event);
}

void TIvrApplication::runPostponed() {
  // Work queued from here on posts a new event and runs in the next batch.
  messagePosted_ = false;
  // Calls go first, so that a call still finds a renderer whose free was queued along with it.
  // Frees queued by these calls are picked up by runFrees right after.
  runCalls();
  runFrees();
}

void TIvrApplication::runCalls() {
  std::vector<TPostponedItem> batch;
  batch.swap(postponedCalls_);
  postponedCalls_.reserve(batch.capacity());
  // A call may open a modal loop, which can start another batch inside this one. The stack lets
  // forget and storageCommitting reach the entries of each batch still running.
  runningCalls_.push_back(&batch);
  struct Leave {
    TIvrApplication& host;
    ~Leave() { host.runningCalls_.pop_back(); }
  } leave{*this};
  for (std::size_t i = 0; i < batch.size(); ++i) {
    // Read afresh each time: a call may clear later entries of this batch.
    const TPostponedItem item = batch[i];
    // An empty method marks an entry struck out since the batch began, by forget or by
    // storageCommitting.
    if (!item.Method) continue;
    // The argument went from the store since the call was queued.
    if (item.ArgumentWatch && item.ArgumentWatch->Gone()) continue;
    const void* target = item.Method.object();
    // Marks the object as in use, so that freeNow holds back its deletion. One object can be
    // listed more than once when a modal loop runs a further call on it.
    busy_.push_back(target);
    struct Done {
      TIvrApplication& host;
      const void* target;
      ~Done() {
        // Removes one mark only. If renderer R opens a dialog and another call on R runs
        // meanwhile, busy_ holds R twice; the inner call leaves one mark, and a held free waits
        // until the outer call returns.
        host.busy_.erase(std::find(host.busy_.begin(), host.busy_.end(), target));
        // Frees held while the object's call ran go to the next batch.
        if (std::find(host.busy_.begin(), host.busy_.end(), target) != host.busy_.end()) return;
        auto held = std::find(host.heldFrees_.begin(), host.heldFrees_.end(), target);
        if (held == host.heldFrees_.end()) return;
        host.heldFrees_.erase(held);
        // The cast holds because a match in heldFrees_ shows that the target is a renderer; the
        // host itself, also a target of calls, is not entered there.
        host.postponedFrees_.push_back({static_cast<TIvrAbstractRenderer*>(const_cast<void*>(target)), {}});
        host.postMessage();
      }
    } done{*this, target};
    // An exception may not cross the event loop: it ends here, seen by the user.
    try {
      item.Method(item.Argument);
    } catch (...) {
      ReportFailure("Postponed call failed", Describe(std::current_exception()));
    }
  }
}

void TIvrApplication::runFrees() {
  std::vector<TPostponedFree> batch;
  batch.swap(postponedFrees_);
  postponedFrees_.reserve(batch.capacity());
  // Lets forget strike out entries not yet reached. In a batch of a parent and its child, if
  // freeing the parent also deletes the child, removeRenderer blanks the second entry and freeNow
  // passes over it.
  runningFrees_.push_back(&batch);
  struct Leave {
    TIvrApplication& host;
    ~Leave() { host.runningFrees_.pop_back(); }
  } leave{*this};
  for (TPostponedFree& entry : batch) freeNow(entry);
}

void TIvrApplication::freeNow(TPostponedFree& entry) {
  // The entry is emptied before the delete, so nothing that runs during the destructor finds the
  // address there.
  if (TIvrAbstractRenderer* renderer = std::exchange(entry.Renderer, nullptr)) {
    // Its call is still running (inside a modal loop): freed once it returns.
    if (std::find(busy_.begin(), busy_.end(), renderer) != busy_.end()) {
      heldFrees_.push_back(renderer);
      return;
    }
    std::unique_ptr<TIvrAbstractRenderer>(renderer).reset();
  }
  if (QObject* component = entry.Component.data()) {
    // Cleared first for the same reason; a component that its owner has already freed does not get
    // this far.
    entry.Component.clear();
    std::unique_ptr<QObject>(component).reset();
  }
}

// Strikes an object from all postponed work, as target or argument of a call or as a renderer to
// free. Called when a renderer is removed, since its address may later belong to something else.
void TIvrApplication::forget(const void* object) noexcept {
  auto clearCalls = [object](std::vector<TPostponedItem>& items) {
    for (TPostponedItem& item : items)
      if (item.Method.object() == object || item.Argument == object) item = {};
  };
  auto clearFrees = [object](std::vector<TPostponedFree>& items) {
    for (TPostponedFree& item : items)
      if (item.Renderer == object) item.Renderer = nullptr;
  };
  clearCalls(postponedCalls_);
  for (auto* batch : runningCalls_) clearCalls(*batch);
  clearFrees(postponedFrees_);
  for (auto* batch : runningFrees_) clearFrees(*batch);
  std::erase(heldFrees_, object);
}

// --- renderers ---

void TIvrApplication::addRenderer(TIvrAbstractRenderer* renderer) {
  renderers_.push_back(renderer);
  // Several renderers may share one control. A single connection is enough, as controlDestroyed
  // goes through all renderers.
  if (QWidget* control = renderer->Control())
    connect(control, &QObject::destroyed, this, &TIvrApplication::controlDestroyed, Qt::UniqueConnection);
}

void TIvrApplication::removeRenderer(TIvrAbstractRenderer* renderer) noexcept {
  std::erase(renderers_, renderer);
  // Otherwise ReleaseApplicationRenderer would later call a renderer that is already gone.
  if (applicationRenderer_ == renderer) applicationRenderer_ = nullptr;
  forget(renderer);
}

void TIvrApplication::controlDestroyed(QObject* control) {
  // When destroyed is emitted the widget part of the control no longer exists, so the control is
  // recognised by its stored address and not used in any other way.
  for (TIvrAbstractRenderer* renderer : renderers_)
    if (renderer->controlAddress_ == control) renderer->ForgetControl();
}

QPrinter& TIvrApplication::Printer() {
  // Made at first use and then kept, so its settings carry over from one print to the next.
  if (!printer_) printer_ = std::make_unique<QPrinter>();
  return *printer_;
}

void TIvrApplication::ReleaseApplicationRenderer() {
  // Emptied before Release, so that a call coming back here meanwhile does not release the same
  // tree twice.
  if (TIvrAbstractRenderer* renderer = std::exchange(applicationRenderer_, nullptr)) renderer->Release();
}

// --- the store ---

void TIvrApplication::storageCommitting(TIvcStorage&, TIvcStorageCommitPhase phase, bool) {
  if (phase == TIvcStorageCommitPhase::ivcStorageCommitStarted) commitInProgress_ = true;
  if (phase == TIvcStorageCommitPhase::ivcStorageCommitCompleted) commitInProgress_ = false;
  // A client that no longer has a store was detached. detachReported_ makes this happen once,
  // though later commits come here as well.
  if (client_ && client_->Storage() == nullptr && !detachReported_) {
    // A notification handler of the host raised and the store let the
    // client go: controls would only go stale from here.
    detachReported_ = true;
    postponedCalls_.clear();
    for (auto* batch : runningCalls_)
      for (TPostponedItem& item : *batch) item = {};
    // The tree is released from the event loop, not here in the middle of the store's commit.
    QCoreApplication::postEvent(this, new QEvent(kClientDetachedEvent));
  }
}

void TIvrApplication::clientDetached() {
  ReleaseApplicationRenderer();
  if (OnClientDetached) OnClientDetached(*this);
}

void TIvrApplication::formCreated(TObject*, const TIvcNotification& notification) {
  const TIvrApplicationRendererMaker maker = registrations().applicationRenderer;
  // Returns before anything is released: without a maker the present main form stays.
  if (!maker) {
    WriteRenderingLog("No renderer for the main form", {}, 1);
    return;
  }
  // A form that replaces the main form takes its place; the old tree goes.
  ReleaseApplicationRenderer();
  applicationRenderer_ = maker(*this, *static_cast<TIvpForm*>(notification.Instance));
}

void TIvrApplication::imagePreviewCreated(TObject*, const TIvcNotification& notification) {
  const TIvrCommandMaker maker = registrations().imagePreview;
  if (!maker) {
    WriteRenderingLog("No image preview", {}, 1);
    return;
  }
  // The preview is made inside the notification but freed from the event loop. A maker may return
  // null, and then there is nothing to free.
  if (std::unique_ptr<QObject> preview = maker(*this, *static_cast<TIvpObject*>(notification.Instance)))
    PostFree(std::move(preview));
}

void TIvrApplication::dialogCommandCreated(TObject*, const TIvcNotification& notification) {
  // Queued, because a dialog runs a modal loop, which must not happen while the store is sending
  // notifications. If the command is deleted before its turn, runCalls skips it.
  PostCall(TPostponedMethod::bind<&TIvrApplication::executeDialogCommand>(this), notification.Instance);
}

void TIvrApplication::executeProcessCreated(TObject*, const TIvcNotification& notification) {
  // Queued like the dialog commands: handling it writes a result to the store, which has to wait
  // until this notification is over.
  PostCall(TPostponedMethod::bind<&TIvrApplication::executeProcess>(this), notification.Instance);
}

void TIvrApplication::printControlCreated(TObject*, const TIvcNotification& notification) {
  printControl(notification.Instance);
}

void TIvrApplication::executeDialogCommand(TObject* command) {
  // Both dialog classes subscribed to in the constructor end here; the class decides between the
  // registered executor and the file save below.
  if (command->classType() == &TIvpDialogExecuteEvent::classRecord) {
    const TIvrCommandMaker maker = registrations().dialogExecutor;
    if (!maker) {
      WriteRenderingLog("No dialogs renderer", {}, 1);
      return;
    }
    if (std::unique_ptr<QObject> executor = maker(*this, *static_cast<TIvpObject*>(command)))
      PostFree(std::move(executor));
    return;
  }
  IVC_ASSERT_MSG(command->classType() == &TIvpDialogSaveExecute::classRecord, "Unknown dialog command");
  auto* save = static_cast<TIvpDialogSaveExecute*>(command);
  // Set up before the question, whose modal loop may let the command be deleted; save must not be
  // read after that.
  const TIvrDeletionWatch watch(*client_, save);
  bool write = false;
  switch (save->Mode) {
  case TIvpDialogSaveMode::Replace: write = true; break;
  case TIvpDialogSaveMode::AskBeforeReplacing:
    // A name not yet in use is written without asking; only an existing file brings up the
    // question.
    write = !QFileInfo::exists(QString::fromStdString(save->Filename));
    if (!write) {
      // Asked before the change block opens: the store is never locked while
      // a modal loop runs, so the server may still change it meanwhile.
      const QString name = QFileInfo(QString::fromStdString(save->Filename)).fileName();
      write = registrations().question(window(), QStringLiteral("Confirm save"),
                                       QStringLiteral("%1 already exists.\n\rDo you want to replace it?").arg(name));
      // The server took the command back while the question was open.
      if (watch.Gone()) return;
    }
    break;
  // Any other mode writes nothing. As after the answer No, the command is still deleted below,
  // since it has been dealt with.
  default: break;
  }
  // A file that cannot be written leaves the command where it is.
  Change([&](TIvcStorageClient& client) {
    // Written before the delete, so an error here cancels the block with the command still in the
    // store.
    if (write) writeWholeFile(save->Filename, save->Data);
    client.Delete(save);
  });
}

void TIvrApplication::executeProcess(TObject* request) {
  auto* process = static_cast<TIvpExecuteProcess*>(request);
  if (!process->Parameters.empty())
    WriteRenderingLog("Parameters are not passed to an opened file", process->Parameters, 1);
  const TIvpExecuteProcessResult result = openWithDesktop(process->ExecutableFilePath);
  // Each outcome, a failure too, goes back to the store as an event that names its request.
  ChangeDirect(
      [&](TIvcStorageClient& client) { client.Insert(new TIvpExecuteProcessResultEvent(process, result)); });
}

void TIvrApplication::printControl(TObject* event) {
  TIvrAbstractRenderer* renderer = nullptr;
  // The event names a definition object; the instance mapper leads from it to the renderer that
  // shows it, which must exist by now.
  IVC_ASSERT_MSG(instanceMapper_->TryGet(static_cast<TIvpEvent*>(event)->Sender, renderer),
                 "The control to print has no renderer");
  QWidget* target = renderer->PrintTarget();
  IVC_ASSERT_MSG(target, "Nothing to print");
  // The control as it shows, scaled to the page's width.
  QPainter painter;
  // Creates the printer if need be; the lines below use printer_ directly and rely on this.
  QPrinter& printer = Printer();
  if (!painter.begin(&printer)) {
    WriteRenderingLog("Cannot print", printer_->printerName().toStdString(), 1);
    return;
  }
  const QRect page = printer_->pageLayout().paintRectPixels(printer_->resolution());
  // The smaller of two factors: fitting the page width, and natural size at 96 dots per inch. At
  // 1200 dpi with 9600 pixels across, a control 800 wide gets min(12, 12.5) = 12 and fills the
  // width, while one 400 wide gets min(24, 12.5) = 12.5 and is not blown up further. A zero width
  // would divide by zero, so it takes 1.
  const double scale =
      target->width() > 0 ? std::min(1.0 * page.width() / target->width(), 1.0 * printer_->resolution() / 96) : 1.0;
  painter.scale(scale, scale);
  target->render(&painter);
  painter.end();
}

} // namespace Ivra
