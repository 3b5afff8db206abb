/*
 * Runs engine jobs on a device and tells one listener of their start, progress and end. A
 * process-wide manager makes protocol transports and keeps one key object per key descriptor; a
 * controller owns a connection job and the jobs that work over it. A job subscribes to its
 * manager's events, picks out those of its own engine job and reports them through the
 * controller's OnJob callback. The connection must be adopted before a job that relies on it for
 * its manager is attached. The callback may free the controller, so life watches are checked
 * before anything is touched after a finish report.
 */
#include "Frameworks/Hardware/Application/IO.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include <fmt/format.h>

#include "Frameworks/Core/Rtl/Exceptions.h"
#include "Frameworks/Core/Rtl/Synchronization.h"
#include "Frameworks/Hardware/Conventional/Management/Connections/Local.h"
#include "Frameworks/Hardware/Native/Conventional/Management/Transport/T54.h"
#include "Frameworks/Hardware/Native/Conventional/Management/Transport/TE1.h"
#include "Frameworks/Hardware/Native/Sembrik/Management/Classes.h"

namespace Ivra {
namespace {
constexpr std::string_view ivraModule = "Ivra.Hardware.Application.IO";

// constinit makes this ready before any dynamic initialiser runs, so the order in which source
// files initialise does not matter.
constinit TIvcSingleton<TIvhCaDeviceIOManager> ioManager;

// What the configurator's protocols are made with: the T54 bus address, and
// the TE1 data address and communicator id B (id A per link: TE1.h).
constexpr std::uint8_t kT54BusAddress = 1;
constexpr std::uint8_t kTE1DataAddress = 2;
constexpr std::uint8_t kTE1IdB = 0;

// Key bytes are wiped once the key object holds its own copy.
struct WipedKey {
  TIvcCipherKey bytes;
  // A plain memset of an object about to die may be dropped by the compiler; explicit_bzero may
  // not. As a destructor it also runs when making the key object throws.
  ~WipedKey() { ::explicit_bzero(bytes.data(), bytes.size()); }
};

} // namespace

IVRA_DEFINE_CLASS(TIvhCaDeviceIOManager, TIvhMcManager, "Ivra.Hardware.Application.IO");
IVRA_DEFINE_CLASS(TIvhCaDeviceIOController, TObject, "Ivra.Hardware.Application.IO");
IVRA_DEFINE_CLASS(TIvhCaDeviceIOControllerJob, TObject, "Ivra.Hardware.Application.IO");
IVRA_DEFINE_CLASS(TIvhCaDeviceIOControllerJobProgress, TIvhCaDeviceIOControllerJob, "Ivra.Hardware.Application.IO");

// ---------------------------------------------------------------- manager

TIvhCaDeviceIOManager& TIvhCaDeviceIOManager::Instance() { return ioManager.Instance(); }

TIvhCaDeviceIOManager* TIvhCaDeviceIOManager::Peek() noexcept { return ioManager.Peek(); }

TIvhCaDeviceIOManager::TIvhCaDeviceIOManager() {
  // The engine's shutdown runs the main-thread queue: made before the engine
  // is registered as a singleton, that queue is freed after it.
  TIvcMainThread::Instance();
}

TIvhCaDeviceIOManager::~TIvhCaDeviceIOManager() { stop(); }

// Runs from the destructor, where an escaping exception would end the process, so a failure is
// only logged. The key objects were made against this manager and are let go before it shuts down.
void TIvhCaDeviceIOManager::stop() noexcept {
  try {
    keyObjects_.Clear();
    Shutdown();
  } catch (...) {
    WriteEngineLog("Engine shutdown failed", describeCurrentException(), 2);
  }
}

// Lets go of one map entry's key object. Only an active object is released, and an error is caught
// here so that it does not leave the callback; remove is set even after a failed release.
std::int64_t TIvhCaDeviceIOManager::TKeyObjects::ReleaseNode(TIvcAvlTreeNode* node, void*, bool& remove) {
  auto* key = static_cast<TIvhMcObjectExternal*>(static_cast<TIvcUniquePointerMapAvlTreeNode*>(node)->Value);
  try {
    if (key && key->State() == TIvhMcObjectState::Active) key->Release();
  } catch (...) {
    WriteEngineLog("Key release failed", describeCurrentException(), 2);
  }
  remove = true;
  return 1;
}

// Finds the key object by the descriptor's pointer, not its contents. The lookup result is
// ignored, so value starts as null and null is what callers see for a missing entry; a null
// descriptor is not looked up at all.
TIvhMcObjectExternal* TIvhCaDeviceIOManager::KeyObject(PIvhNativeMdKeyDescriptor keyDescriptor) const {
  void* value = nullptr;
  if (keyDescriptor) (void)keyObjects_.TryGetValue(keyDescriptor, value);
  return static_cast<TIvhMcObjectExternal*>(value);
}

// Makes a new protocol on each call, but shares the key object: the first call for a descriptor
// creates and stores it, and later calls for the same descriptor reuse it. Must run on the
// manager's owner thread.
std::unique_ptr<TIvhMcProtocolTransport> TIvhCaDeviceIOManager::CreateTransport(
    PIvhNativeMdDeviceDescriptorExtended deviceDescriptor, std::uint8_t network) {
  IVC_ASSERT(IsOwnerThread());
  const PIvhNativeMdKeyDescriptor keyDescriptor = DeviceDescriptorKey(deviceDescriptor);
  TIvhMcObjectExternal* key = KeyObject(keyDescriptor);
  if (!key && keyDescriptor && (keyDescriptor->Kind == kIvhKeyKindT54 || keyDescriptor->Kind == kIvhKeyKindTE1)) {
    IVC_ASSERT(keyDescriptor->SBox);
    const WipedKey bytes{keyDescriptor->Key()};
    if (keyDescriptor->Kind == kIvhKeyKindT54)
      key = TIvhT54McKey::Create(this, *keyDescriptor->SBox, bytes.bytes);
    else
      key = TIvhTE1McKey::Create(this, 0, *keyDescriptor->SBox, bytes.bytes);
    // Stored only after Create has returned, so a creation that throws leaves no entry behind and
    // the next call tries again.
    keyObjects_.Add(const_cast<TIvhNativeMdKeyDescriptor*>(keyDescriptor), key);
  }
  // Fails for a null descriptor, and for a key kind other than T54 and TE1 that has no stored
  // object.
  IVC_ASSERT(key);

  std::unique_ptr<TIvhMcProtocolTransport> protocol;
  const bool serial = network == kIvhCaLinkSerial;
  if (serial || network == kIvhCaLinkNetwork) {
    // The packet size belongs to the link as well as the device: the same descriptor is asked for
    // a different figure on a serial line and on a network.
    const std::uint32_t packetSize = serial ? DeviceDescriptorSerialPacketSize(deviceDescriptor)
                                            : DeviceDescriptorNetworkPacketSize(deviceDescriptor);
    // The casts below rely on Kind having also chosen the class of the key object when it was
    // created above; the two tests must stay in step.
    if (keyDescriptor->Kind == kIvhKeyKindT54) {
      protocol = std::make_unique<TIvhT54McProtocol>(static_cast<TIvhT54McKey*>(key), packetSize, kT54BusAddress);
    } else {
      // The TE1 protocol takes a list of keys; this one has a single entry.
      TIvhTE1McKey* const keys[] = {static_cast<TIvhTE1McKey*>(key)};
      protocol = std::make_unique<TIvhTE1McProtocol>(keys, packetSize, kTE1DataAddress, kTE1IdB,
                                                     serial ? kTE1IdASerial : kTE1IdANetwork);
    }
  }
  // Still null when network is neither the serial nor the network link.
  IVC_ASSERT(protocol);
  return protocol;
}

// ---------------------------------------------------------------- controller

TIvhCaDeviceIOController::TIvhCaDeviceIOController(TIvcStorageAbstractClient* client, TIvhCaDeviceIODevice* device)
    : client_(client), device_(device) {}

TIvhCaDeviceIOController::~TIvhCaDeviceIOController() {
  OnJob = {};
  // The jobs refer to the controller: none may outlive it. Each still
  // reports its end, to no one.
  while (!jobs_.empty()) {
    // Moved out first, so the list no longer holds the job while its destructor runs. The job dies
    // at the end of each pass, newest first.
    std::unique_ptr<TIvhCaDeviceIOControllerJob> job = std::move(jobs_.back());
    jobs_.pop_back();
  }
  // Goes last, because the other jobs may have taken their manager from it and unsubscribe from
  // that manager as they die.
  std::unique_ptr<TIvhCaDeviceIOControllerJob> connection = std::move(connection_);
}

// Nothing may follow the call here: the callback is allowed to free the controller. With no
// callback set the report is dropped.
void TIvhCaDeviceIOController::Notify(TIvhCaDeviceIOControllerJob* job, TIvhCaDeviceIOJobNotification kind,
                                      std::intptr_t value) {
  if (OnJob) OnJob(job, kind, value);
}

// Takes ownership. The job reports to and is freed by the controller it was built with, so one
// built for another controller is refused.
void TIvhCaDeviceIOController::adopt(std::unique_ptr<TIvhCaDeviceIOControllerJob> job) {
  IVC_ASSERT(job && job->Controller() == this);
  jobs_.push_back(std::move(job));
}

// A controller holds one connection at a time: the old one must be freed before another is
// adopted.
void TIvhCaDeviceIOController::adoptConnection(std::unique_ptr<TIvhCaDeviceIOControllerJob> job) {
  IVC_ASSERT(job && job->Controller() == this);
  IVC_ASSERT(!connection_);
  connection_ = std::move(job);
}

void TIvhCaDeviceIOController::FreeConnection() { freeJob(connection_.get()); }

// Takes the job out of the controller and destroys it. Null, or a job the controller does not
// hold, is ignored, so a repeated request does no harm while the job is already being destroyed.
void TIvhCaDeviceIOController::freeJob(TIvhCaDeviceIOControllerJob* job) {
  if (!job) return;
  // The job is out of the controller before it goes: what it reports while
  // going may reach a pane that frees the controller.
  std::unique_ptr<TIvhCaDeviceIOControllerJob> owned;
  if (job == connection_.get()) {
    owned = std::move(connection_);
    // The other jobs are told before the connection is destroyed, so a failure that follows is
    // explained by the lost link. connection_ is already empty here, which is why they use the
    // link name they saved.
    for (const auto& running : jobs_) running->linkLost();
  } else {
    const auto found = std::find_if(jobs_.begin(), jobs_.end(), [job](const auto& j) { return j.get() == job; });
    if (found == jobs_.end()) return;
    owned = std::move(*found);
    jobs_.erase(found);
  }
  owned.reset();  // nothing of the controller is touched after this
}

// ---------------------------------------------------------------- jobs

TIvhCaDeviceIOControllerJob* TIvhCaDeviceIOControllerJob::Create(TIvhCaDeviceIOController* controller,
                                                                 std::uint32_t options, TIvhMcJob* job) {
  IVC_ASSERT(controller);
  // The job is built and attached before the controller takes it. The controller owns it from then
  // on, and the job frees itself when it finishes, so callers must not keep the pointer beyond
  // that.
  return controller->Adopt(std::make_unique<TIvhCaDeviceIOControllerJob>(controller, options, job));
}

TIvhCaDeviceIOControllerJob::TIvhCaDeviceIOControllerJob(TIvhCaDeviceIOController* controller,
                                                         std::uint32_t options)
    : controller_(controller), options_(options) {
  IVC_ASSERT(controller);
}

// Delegates to the other constructor so that the object counts as constructed when AttachJob runs:
// if that throws, the destructor still undoes the subscriptions made so far and disposes of the
// engine job.
TIvhCaDeviceIOControllerJob::TIvhCaDeviceIOControllerJob(TIvhCaDeviceIOController* controller,
                                                         std::uint32_t options, TIvhMcJob* job)
    : TIvhCaDeviceIOControllerJob(controller, options) {
  AttachJob(job);
}

TIvhCaDeviceIOControllerJob::~TIvhCaDeviceIOControllerJob() {
  try {
    // Done first, so that releasing the engine job below cannot send an event to an object being
    // destroyed. The saved manager is used because the connection may already be out of the
    // controller.
    for (TIvcSubscriptionId& id : subscriptions_) subscribedManager_->Unsubscribe(id);
    // An active engine job is released and one still new is destroyed; in any other state it is
    // left alone.
    if (job_ && job_->State() == TIvhMcObjectState::Active)
      job_->Release();
    else if (job_ && job_->State() == TIvhMcObjectState::New)
      job_->Destroy();
    // A job that never got its engine job (its making failed) was never
    // started for the pane: it has no end to report.
    if (!finished_ && job_) {
      // Set before the report, so a callback that leads back into Finish or linkLost finds the job
      // already ended. A reason recorded earlier, such as a lost link, is kept instead of the text
      // below.
      finished_ = true;
      SetFailureText("the operation was cancelled");
      Report(TIvhCaDeviceIOJobNotification::Finished, static_cast<std::intptr_t>(TIvhMcTaskState::Cancelled));
    }
  } catch (...) {
    WriteEngineLog("Device job teardown failed", describeCurrentException(), 2);
  }
}

TIvhMcManager* TIvhCaDeviceIOControllerJob::Manager() const {
  TIvhCaDeviceIOControllerJob* connection = controller_->Connection();
  // A connection job answers for itself; one that does not has no engine.
  return connection && connection != this ? connection->Manager() : nullptr;
}

// Ties this object to one engine job, once. The job, link name and manager are stored before
// subscribing, since the event filter and SubscribeTo depend on them; the name and manager are
// kept for use after the connection has gone.
void TIvhCaDeviceIOControllerJob::AttachJob(TIvhMcJob* job) {
  IVC_ASSERT(!job_);
  job_ = job;
  startLink_ = LinkName();
  subscribedManager_ = Manager();
  SubscribeTo(&TIvhMcEventJobStarted::classRecord,
              TIvcNotificationHandler::bind<&TIvhCaDeviceIOControllerJob::handleJobStarted>(this));
  SubscribeTo(&TIvhMcEventJobFinished::classRecord,
              TIvcNotificationHandler::bind<&TIvhCaDeviceIOControllerJob::handleJobFinished>(this));
}

void TIvhCaDeviceIOControllerJob::SubscribeTo(TClass eventClass, TIvcNotificationHandler handler) {
  IVC_ASSERT(subscribedManager_);
  // The id's slot is added to the list in the same step, so the destructor can undo each
  // subscription made here.
  subscribedManager_->SubscribeEvents(eventClass, handler, subscriptions_.emplace_back());
}

// Handlers are subscribed per event class, not per job, so events of other jobs can arrive too;
// the source tells them apart. The cast is valid only for event classes derived from
// TIvhMcEventExternal.
bool TIvhCaDeviceIOControllerJob::IsOwnEvent(const TIvcNotification& notification) const noexcept {
  const auto* event = static_cast<const TIvhMcEventExternal*>(notification.Instance);
  return job_ && event->Source() == job_;
}

void TIvhCaDeviceIOControllerJob::OnStarted() { Report(TIvhCaDeviceIOJobNotification::Started, 0); }

void TIvhCaDeviceIOControllerJob::OnFinished(TIvhMcTaskState state) { Finish(state); }

void TIvhCaDeviceIOControllerJob::Report(TIvhCaDeviceIOJobNotification kind, std::intptr_t value) {
  controller_->Notify(this, kind, value);
}

// Reports the end and then frees this job, so callers must not touch the job after it returns.
void TIvhCaDeviceIOControllerJob::Finish(TIvhMcTaskState state) {
  // Once only: a job whose end was reported (or that is going) says nothing more.
  if (finished_) return;
  finished_ = true;
  // Filled in before the report, so the listener can read it from the callback. A text set earlier
  // wins, and success gets none.
  if (state != TIvhMcTaskState::Succeeded && failureText_.empty()) failureText_ = DescribeFailure(state);
  const TIvhCaLife::TWatch alive = Life();
  Report(TIvhCaDeviceIOJobNotification::Finished, static_cast<std::intptr_t>(state));
  // The pane may have freed the controller, and this job with it.
  if (alive.expired()) return;
  controller_->freeJob(this);
}

// The test against this stops a connection job from calling itself without end; it answers with
// its own saved name instead.
std::string TIvhCaDeviceIOControllerJob::LinkName() const {
  TIvhCaDeviceIOControllerJob* connection = controller_->Connection();
  return connection && connection != this ? connection->LinkName() : startLink_;
}

// The first reason wins, so the more specific cause has to be set before a general one.
void TIvhCaDeviceIOControllerJob::SetFailureText(std::string text) {
  if (failureText_.empty()) failureText_ = std::move(text);
}

// Records the reason but does not end the job, which still waits for its own finish event or its
// destructor. A saved name of "COM3" gives "the link to the device on COM3 was lost".
void TIvhCaDeviceIOControllerJob::linkLost() {
  if (finished_) return;
  SetFailureText(startLink_.empty() ? "the link to the device was lost"
                                    : "the link to the device on " + startLink_ + " was lost");
}

std::string TIvhCaDeviceIOControllerJob::DescribeFailure(TIvhMcTaskState state) const {
  return DescribeJobFailure(job_, state, LinkName());
}

// Turns a job's end into a sentence for the user. A null job, or one with no failed request to
// blame, gets the general text at the end; an empty link name gives wording without it.
std::string DescribeJobFailure(TIvhMcJob* job, TIvhMcTaskState state, const std::string& link) {
  if (state == TIvhMcTaskState::Cancelled) return "the operation was cancelled";
  const std::string device = link.empty() ? "the device" : "the device on " + link;
  // The tree has finished (its end was reported from the worker before this
  // runs), so it is read here without racing the worker. The last request in
  // tree order that failed is the one that ended the job.
  const TIvhMcProtocolTask* failed = nullptr;
  if (TIvhMcTask* root = job ? job->RootTask() : nullptr) {
    // One extra slot for the root, which goes in first: with 3 subtasks the list has 4 entries and
    // the enumeration fills it from the second.
    std::vector<TIvhMcTask*> tasks(static_cast<std::size_t>(root->CountSubtasks()) + 1);
    TIvhMcTask** cursor = tasks.data();
    *cursor++ = root;
    root->EnumerateTasks(cursor);
    for (TIvhMcTask* task : tasks) {
      // Tasks that are not protocol requests give null and are passed over, as are failed requests
      // with no result to describe.
      const auto* request = dynamic_cast<const TIvhMcProtocolTask*>(task);
      if (request && request->State() == TIvhMcTaskState::Failed && request->Result() != TIvhMcProtocolTaskResult::None)
        failed = request;
    }
  }
  if (failed) {
    switch (failed->Result()) {
      case TIvhMcProtocolTaskResult::Timeout:
        return "no answer from " + device;
      case TIvhMcProtocolTaskResult::NotSent:
        return link.empty() ? "the link to the device is not open" : link + " is not open, or was lost";
      case TIvhMcProtocolTaskResult::FailReply:
        // Only this request type carries an error code, shown as at least two hex digits: 10
        // appears as 0A.
        if (const auto* request = dynamic_cast<const TIvhSembrikMcTask*>(failed))
          return fmt::format("{} refused the request (error {:02X})", device, request->ErrorCode());
        return device + " refused the request";
      case TIvhMcProtocolTaskResult::Rejected:
        return device + " answered with something this program cannot read";
      default:
        break;
    }
  }
  return device + " did not complete the operation";
}

void TIvhCaDeviceIOControllerJob::handleJobStarted(TObject*, const TIvcNotification& notification) {
  if (IsOwnEvent(notification)) OnStarted();
}

void TIvhCaDeviceIOControllerJob::handleJobFinished(TObject*, const TIvcNotification& notification) {
  if (!IsOwnEvent(notification)) return;
  const TIvhMcTaskState state = static_cast<const TIvhMcEventJobFinished*>(notification.Instance)->State;
  // OnFinished frees the job: what the rest needs is taken first.
  const std::uint32_t options = options_;
  TIvhCaDeviceIOController* controller = controller_;
  const TIvhCaLife::TWatch controllerAlive = controller->Life();
  OnFinished(state);
  if (controllerAlive.expired()) return;
  // By now the finished job has left the controller, so it is not told of a lost link. If it was
  // the connection itself, there is nothing left to free. After a failure or cancellation the
  // connection stays open.
  if ((options & kDropConnectionOnSuccess) && state == TIvhMcTaskState::Succeeded) controller->FreeConnection();
}

TIvhCaDeviceIOControllerJobProgress* TIvhCaDeviceIOControllerJobProgress::Create(
    TIvhCaDeviceIOController* controller, std::uint32_t options, TIvhMcJob* job) {
  IVC_ASSERT(controller);
  return controller->Adopt(std::make_unique<TIvhCaDeviceIOControllerJobProgress>(controller, options, job));
}

TIvhCaDeviceIOControllerJobProgress::TIvhCaDeviceIOControllerJobProgress(TIvhCaDeviceIOController* controller,
                                                                         std::uint32_t options)
    : TIvhCaDeviceIOControllerJob(controller, options) {}

TIvhCaDeviceIOControllerJobProgress::TIvhCaDeviceIOControllerJobProgress(TIvhCaDeviceIOController* controller,
                                                                         std::uint32_t options, TIvhMcJob* job)
    : TIvhCaDeviceIOControllerJob(controller, options) {
  // Called here rather than through the base's attaching constructor: during base construction the
  // call would reach the base version, and progress events would never be subscribed.
  AttachJob(job);
}

void TIvhCaDeviceIOControllerJobProgress::AttachJob(TIvhMcJob* job) {
  // Must come first: it stores the manager that SubscribeTo needs.
  TIvhCaDeviceIOControllerJob::AttachJob(job);
  SubscribeTo(&TIvhMcEventJobProgress::classRecord,
              TIvcNotificationHandler::bind<&TIvhCaDeviceIOControllerJobProgress::handleJobProgress>(this));
}

void TIvhCaDeviceIOControllerJobProgress::OnProgress(std::int32_t percent) {
  Report(TIvhCaDeviceIOJobNotification::Progress, percent);
}

void TIvhCaDeviceIOControllerJobProgress::handleJobProgress(TObject*, const TIvcNotification& notification) {
  // The cast holds because this handler is subscribed to the progress event class alone. The job
  // is not touched after OnProgress, whose report may free it.
  if (IsOwnEvent(notification)) OnProgress(static_cast<const TIvhMcEventJobProgress*>(notification.Instance)->Percent);
}

} // namespace Ivra
