// The rendering host: an invisible child of the main window that mirrors the
// presentation store into controls. It is the store's ordinary client; the
// renderers it makes read the presentation objects and write back only
// through the host's change operations, never by calling the server.
//
// Renderers fold their control updates and their frees into two postponed
// queues that run from one posted event per batch. An object freed meanwhile
// never has a queued call run on it, also when a call opens a modal loop (a
// dialog) and the loop runs the next batch inside it.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <QEvent>
#include <QPointer>
#include <QWidget>

#include "Frameworks/Core/Containers/Notification.h"
#include "Frameworks/Core/Rtl/Delegates.h"
#include "Frameworks/PresentationRendering/Media/AudioSink.h"

class QPrinter;

namespace Ivra {

class TIvcStorage;
class TIvcStorageClient;
class TIvpForm;
class TIvpObject;
class TIvrAbstractRenderer;
class TIvrApplication;
class TIvrAudioQueue;
class TIvrDeletionWatch;
class TIvrStyleMapper;
template <class T>
class TIvrInstanceMapper;
enum class TIvcStorageCommitPhase : std::uint8_t;

// Makes the renderer of a presentation object of one exact class; may answer
// null (no renderer for that object). The renderer must be made through
// TIvrAbstractRenderer::Make.
using TIvrRendererMaker = TIvrAbstractRenderer* (*)(TIvrApplication& host, TIvpObject& definition,
                                                    TIvrAbstractRenderer* parentRenderer);
// Makes the renderer of the main form.
using TIvrApplicationRendererMaker = TIvrAbstractRenderer* (*)(TIvrApplication& host, TIvpForm& form);
// Makes a short-lived part for a command of the server (a dialog shown, an
// image previewed); the host frees it in its next postponed-free pass.
using TIvrCommandMaker = std::unique_ptr<QObject> (*)(TIvrApplication& host, TIvpObject& command);
// Asks the user a yes-or-no question; true for yes. The host's default is a message box.
using TIvrQuestion = bool (*)(QWidget* parent, const QString& caption, const QString& message);
// Shows the user a failure that nobody else took. The host's default is a message box.
using TIvrErrorBox = void (*)(QWidget* parent, const QString& message);

class TIvrApplication : public QWidget {
public:
  // A queued call: Method(Argument).
  using TPostponedMethod = Delegate<void(TObject* argument)>;
  struct TPostponedItem {
    TPostponedMethod Method;  // unset: cleared, runs nothing
    TObject* Argument = nullptr;
    // Set for a stored argument: the call is dropped once the argument is deleted.
    std::shared_ptr<TIvrDeletionWatch> ArgumentWatch;
  };
  // A queued free: a renderer or a component; both unset when cleared.
  struct TPostponedFree {
    TIvrAbstractRenderer* Renderer = nullptr;
    QPointer<QObject> Component;
  };

  // The posted events: the postponed work, and the client found detached.
  static constexpr QEvent::Type kPostponedEvent = static_cast<QEvent::Type>(QEvent::User + 100);
  static constexpr QEvent::Type kClientDetachedEvent = static_cast<QEvent::Type>(QEvent::User + 101);
  // Failures reported and not shown yet.
  static constexpr QEvent::Type kFailureEvent = static_cast<QEvent::Type>(QEvent::User + 102);

  // `owner` must be a window; the host becomes its invisible child. The
  // storage must outlive the host. Sounds go to `audioSinks` when given.
  TIvrApplication(QWidget* owner, std::string name, TIvcStorage& storage, TIvrAudioSinkFactory audioSinks = {});
  ~TIvrApplication() override;
  TIvrApplication(const TIvrApplication&) = delete;
  TIvrApplication& operator=(const TIvrApplication&) = delete;

  // --- the renderer factory (process-wide; main thread) ---

  // By exact class: descendants are not matched. A null maker removes the entry.
  static void RegisterRenderer(TClass definitionClass, TIvrRendererMaker maker);
  static void RegisterApplicationRenderer(TIvrApplicationRendererMaker maker);
  // Parts that carry out the server's dialog and image preview commands.
  static void RegisterDialogExecutor(TIvrCommandMaker maker);
  static void RegisterImagePreview(TIvrCommandMaker maker);
  // The save confirmation; null restores the message box.
  static void SetQuestion(TIvrQuestion question);
  // Where ReportFailure shows a failure; null restores the message box.
  static void SetErrorBox(TIvrErrorBox errorBox);

  // Null for a null object or a class without renderer; else the new
  // renderer (which has a control) under `parentRenderer`.
  TIvrAbstractRenderer* CreateRenderer(TIvrAbstractRenderer* parentRenderer, TIvpObject* definition);

  // --- change operations for renderers, on the host's client ---
  //
  // Every write of the rendering layer into the store goes through Change or
  // one of its short forms below: it is the boundary between the toolkit's
  // handlers and the store. What a write raises (a value the server refuses,
  // a store that will not open a block) ends there, before it could reach
  // the toolkit's code, which an exception passing through leaves broken (an
  // item view whose editor never commits again). The block is cancelled, so
  // the store is as it was before the input, the error is reported
  // (ReportFailure), and the answer is false. A Change made inside another
  // cancels its own part and lets the error pass to the outer one.

  // Runs write(client) in one change block of the host's client and commits
  // it with a wait cursor; the focus and the cursor come back also when the
  // commit raises. True when committed.
  template <class F>
  bool Change(F&& write) {
    return runChange(&callWrite<std::remove_reference_t<F>>, erased(write), true);
  }
  // As Change, without cursor or focus handling.
  template <class F>
  bool ChangeDirect(F&& write) {
    return runChange(&callWrite<std::remove_reference_t<F>>, erased(write), false);
  }
  // The store takes the event over (it is freed when the block cannot open).
  bool PostEvent(std::unique_ptr<TIvpObject> event);
  bool UpdateObject(TObject* object);
  bool UpdateObjectDirect(TObject* object);
  // False while a commit of the store is delivered: control changes made
  // then come from the server and must not be written back.
  [[nodiscard]] bool OutsideCommit() const noexcept { return !commitInProgress_; }

  // The one place where an error nobody else took ends: a refused change, a
  // postponed call or an export that raised, an exception that left an
  // event handler. It is logged at once, with `context` (a refusal as a
  // warning, the rest as errors), and shown in the error box once the event
  // loop has control again: a modal box opened inside a toolkit handler
  // would run a loop in the middle of it. The same message waiting to be
  // shown is not queued twice.
  void ReportFailure(std::string_view context, const std::string& message, int severity = 2);
  // What an exception says to the user.
  [[nodiscard]] static std::string Describe(const std::exception_ptr& error);
  // An exception that left an event handler (the program's Qt application
  // catches it): every live host cancels the change blocks its client still
  // has open, and the error is reported through the newest host (or shown
  // without one). Main thread only.
  static void EndEscapedError(const std::exception_ptr& error);

  void RememberFocus();
  void RestoreFocus();
  void FocusControl(QWidget* control);

  // --- postponed work ---

  // Queues Method(Argument) for the next batch; a call already queued with
  // the same method and argument is not queued again. A stored argument is
  // passed only while it is still stored. A call that raises is logged and
  // shown in the error box; the rest of its batch still runs.
  void PostCall(TPostponedMethod method, TObject* argument);
  // Drops every queued call of an object that is going (other than a
  // renderer, whose calls go with it by themselves).
  void ForgetCalls(const void* object) noexcept { forget(object); }
  // Queues the renderer (or component) to be freed in the next batch; once.
  void PostFree(TIvrAbstractRenderer* renderer);
  void PostFree(std::unique_ptr<QObject> component);
  // Keeps a component whose work goes on past the batch that made it (an
  // open dialog's answer waiting for its file). It asks for its own free
  // (PostFree) once done; what is left goes with the host, while the host's
  // client still stands.
  void Keep(std::unique_ptr<QObject> component);

  // --- what the host holds ---

  [[nodiscard]] const std::string& Name() const noexcept { return name_; }
  [[nodiscard]] TIvcStorage& Storage() const noexcept { return storage_; }
  [[nodiscard]] TIvcStorageClient& Client() const noexcept { return *client_; }
  [[nodiscard]] TIvrStyleMapper& StyleMapper() const noexcept { return *styleMapper_; }
  [[nodiscard]] TIvrInstanceMapper<TIvrAbstractRenderer>& InstanceMapper() const noexcept { return *instanceMapper_; }
  [[nodiscard]] TIvrAudioQueue& AudioQueue() const noexcept { return *audioQueue_; }
  // Made on first use: finding the printers may take a while.
  [[nodiscard]] QPrinter& Printer();
  // Every live renderer, in order of creation.
  [[nodiscard]] const std::vector<TIvrAbstractRenderer*>& Renderers() const noexcept { return renderers_; }
  [[nodiscard]] TIvrAbstractRenderer* ApplicationRenderer() const noexcept { return applicationRenderer_; }
  [[nodiscard]] QWidget* FocusedControl() const noexcept { return focusedControl_; }
  [[nodiscard]] bool MessagePosted() const noexcept { return messagePosted_; }
  [[nodiscard]] bool FailuresPending() const noexcept { return !pendingFailures_.empty(); }
  // True while the host's destructor runs: what it frees then must not write to the store.
  [[nodiscard]] bool Destroying() const noexcept { return destroying_; }
  [[nodiscard]] const std::vector<TPostponedItem>& PostponedCalls() const noexcept { return postponedCalls_; }
  [[nodiscard]] const std::vector<TPostponedFree>& PostponedFrees() const noexcept { return postponedFrees_; }

  // Releases the main form's renderer and its whole tree.
  void ReleaseApplicationRenderer();

  // Called after the host's client was found detached and the rendering stopped.
  Delegate<void(TIvrApplication& sender)> OnClientDetached;

protected:
  bool event(QEvent* event) override;

private:
  friend class TIvrAbstractRenderer;

  using TWrite = void (*)(void* write, TIvcStorageClient& client);
  template <class F>
  static void callWrite(void* write, TIvcStorageClient& client) {
    (*static_cast<F*>(write))(client);
  }
  template <class F>
  static void* erased(F& write) noexcept {
    return const_cast<void*>(static_cast<const void*>(&write));
  }
  bool runChange(TWrite write, void* context, bool interactive);
  // The steps of a change; only runChange takes them.
  void BeginUpdate();
  void CommitUpdate();
  void RollbackUpdate();
  // Cancels whatever blocks the client still has open.
  void abandonChanges() noexcept;
  void showFailures();

  // The renderers' own bookkeeping.
  void addRenderer(TIvrAbstractRenderer* renderer);
  void removeRenderer(TIvrAbstractRenderer* renderer) noexcept;

  void storageCommitting(TIvcStorage& storage, TIvcStorageCommitPhase phase, bool succeeded);
  void formCreated(TObject* sender, const TIvcNotification& notification);
  void imagePreviewCreated(TObject* sender, const TIvcNotification& notification);
  void dialogCommandCreated(TObject* sender, const TIvcNotification& notification);
  void executeProcessCreated(TObject* sender, const TIvcNotification& notification);
  void printControlCreated(TObject* sender, const TIvcNotification& notification);

  void executeDialogCommand(TObject* command);
  void executeProcess(TObject* request);
  void printControl(TObject* event);

  void postMessage();
  void runPostponed();
  void runCalls();
  void runFrees();
  void freeNow(TPostponedFree& entry);
  // Clears every queued call and free that names the object, in the queues
  // and in the batches now running.
  void forget(const void* object) noexcept;
  void controlDestroyed(QObject* control);
  void clientDetached();
  void subscribe(TClass cls, TIvcNotificationHandler handler);

  std::string name_;
  TIvcStorage& storage_;
  std::vector<TPostponedItem> postponedCalls_;
  std::vector<TPostponedFree> postponedFrees_;
  // The batches being run, innermost last: a modal loop inside a call runs
  // the next batch while the outer one waits.
  std::vector<std::vector<TPostponedItem>*> runningCalls_;
  std::vector<std::vector<TPostponedFree>*> runningFrees_;
  // Objects whose queued call is running, and their frees held until it returns.
  std::vector<const void*> busy_;
  std::vector<TIvrAbstractRenderer*> heldFrees_;
  // Components kept past their batch; null once freed.
  std::vector<QPointer<QObject>> kept_;
  // Failures waiting for the loop to show them.
  std::vector<std::string> pendingFailures_;
  // Changes running: only the outermost reports.
  int changing_ = 0;
  bool messagePosted_ = false;
  bool detachReported_ = false;
  bool commitInProgress_ = false;
  bool destroying_ = false;
  std::unique_ptr<TIvrStyleMapper> styleMapper_;
  std::unique_ptr<QPrinter> printer_;
  std::unique_ptr<TIvrInstanceMapper<TIvrAbstractRenderer>> instanceMapper_;
  std::vector<TIvrAbstractRenderer*> renderers_;
  std::unique_ptr<TIvcStorageClient> client_;
  std::vector<TIvcSubscriptionId> subscriptions_;
  std::unique_ptr<TIvrAudioQueue> audioQueue_;
  TIvrAbstractRenderer* applicationRenderer_ = nullptr;
  QPointer<QWidget> focusedControl_;
};

} // namespace Ivra
