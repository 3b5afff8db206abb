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
#include <memory>
#include <string>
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
  // Where a postponed call's failure is shown; null restores the message box.
  static void SetErrorBox(TIvrErrorBox errorBox);

  // Null for a null object or a class without renderer; else the new
  // renderer (which has a control) under `parentRenderer`.
  TIvrAbstractRenderer* CreateRenderer(TIvrAbstractRenderer* parentRenderer, TIvpObject* definition);

  // --- change operations for renderers, on the host's client ---

  void BeginUpdate();
  // Commits with a wait cursor; the focus and the cursor come back also when the commit raises.
  void CommitUpdate();
  void RollbackUpdate();
  // The store takes the event over. On an exception the block is rolled back and the exception passes on.
  void PostEvent(std::unique_ptr<TIvpObject> event);
  void UpdateObject(TObject* object);
  // As UpdateObject, without cursor or focus handling.
  void UpdateObjectDirect(TObject* object);
  // False while a commit of the store is delivered: control changes made
  // then come from the server and must not be written back.
  [[nodiscard]] bool OutsideCommit() const noexcept { return !commitInProgress_; }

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
