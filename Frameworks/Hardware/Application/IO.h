// The layer through which the device panes use the management engine.
//
// TIvhCaDeviceIOManager is the one engine of the process: it serves every pane
// and every serial-port probe, and makes the transport protocol (and the
// shared key object) a device type's row asks for.
//
// TIvhCaDeviceIOController belongs to one pane: it holds the pane's connection
// job and hands every job notification to the pane through one callback.
// Each user operation is a TIvhCaDeviceIOControllerJob wrapping one engine
// job; it turns that job's events into notifications and goes when the engine
// job has finished.
//
// Everything here runs on the main thread, the engine's owner thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Frameworks/Core/Containers/AvlTrees.h"
#include "Frameworks/Core/Containers/Notification.h"
#include "Frameworks/Core/Rtl/Classes.h"
#include "Frameworks/Core/Rtl/Delegates.h"
#include "Frameworks/Hardware/Conventional/Management/Jobs.h"
#include "Frameworks/Hardware/Conventional/Management/Manager.h"
#include "Frameworks/Hardware/Native/Conventional/Application/Descriptors.h"

namespace Ivra {

class TIvcStorageAbstractClient;
class TIvhMcProtocolTransport;
class TIvhNativeMcEventSourceStatePublish;
class TIvhCaDeviceIOController;
class TIvhCaDeviceIOControllerJob;

// ---------------------------------------------------------------- manager

// Which link a transport is made for.
inline constexpr std::uint8_t kIvhCaLinkSerial = 0;
inline constexpr std::uint8_t kIvhCaLinkNetwork = 1;

class TIvhCaDeviceIOManager : public TIvhMcManager {
  IVRA_CLASS(TIvhCaDeviceIOManager)

  // The process-wide engine, made (with its worker) on the first call; the
  // calling thread becomes its owner thread. Freed with the other singletons.
  static TIvhCaDeviceIOManager& Instance();
  // The engine when it exists, without making it.
  [[nodiscard]] static TIvhCaDeviceIOManager* Peek() noexcept;

  // Lets the key objects go, then stops the engine.
  ~TIvhCaDeviceIOManager() override;
  // The same at exit, before any singleton is freed: the worker uses
  // singletons made after the engine.
  static void stopSingleton(TIvhCaDeviceIOManager* manager) noexcept { manager->stop(); }

  // A new transport protocol for the row's link (kIvhCaLinkSerial or
  // kIvhCaLinkNetwork); the caller hands it to the connection it makes. Rows
  // naming the same key record share one key object. A row without a key
  // record, or a link other than the two, is a programming error (asserted);
  // a key missing from the key file raises Ivra::Exception.
  [[nodiscard]] std::unique_ptr<TIvhMcProtocolTransport> CreateTransport(
      PIvhNativeMdDeviceDescriptorExtended deviceDescriptor, std::uint8_t network);

  // The key object made for the key record; null while none has been made.
  [[nodiscard]] TIvhMcObjectExternal* KeyObject(PIvhNativeMdKeyDescriptor keyDescriptor) const;

private:
  friend class TIvcSingleton<TIvhCaDeviceIOManager>;
  TIvhCaDeviceIOManager();
  void stop() noexcept;

  // Key record -> its key object. The key objects are engine objects: the
  // map lets each go through the worker when it is cleared.
  class TKeyObjects : public TIvcUniquePointerMapAvlTree {
  public:
    ~TKeyObjects() override { Clear(); }
    std::int64_t ReleaseNode(TIvcAvlTreeNode* node, void* data, bool& remove) override;
  };

  TKeyObjects keyObjects_;
};

// ---------------------------------------------------------------- controller

// The kinds of notification a controller job gives its pane, with the value
// each carries.
enum class TIvhCaDeviceIOJobNotification : std::uint8_t {
  Connected = 0,  // value 0; connection job, once, at the first type answer, right after Data
  Started = 1,    // value 0; every job, when its engine job has started
  Finished = 2,   // the root task's final state (TIvhMcTaskState); every job, exactly once
  Progress = 3,   // per cent, 0..100
  Data = 4,       // the address of a memory image owned by the job, or 0; valid during the call only
};

using TIvhCaDeviceIOControllerJobEvent =
    Delegate<void(TIvhCaDeviceIOControllerJob* job, TIvhCaDeviceIOJobNotification kind, std::intptr_t value)>;

// The pane's device object, as the jobs see it. The domain device implements it.
class TIvhCaDeviceIODevice {
public:
  // The device's row of the device-type table.
  [[nodiscard]] virtual PIvhNativeMdDeviceDescriptorExtended DeviceDescriptor() const = 0;

protected:
  ~TIvhCaDeviceIODevice() = default;
};

using TIvhCaDeviceIOSourceStatesEvent =
    Delegate<void(TIvhCaDeviceIODevice* device, TIvhNativeMcEventSourceStatePublish* event)>;

// Code that calls out to a pane (which may free the object the code runs in)
// keeps a watch on the object's life and looks at it before going on.
class TIvhCaLife {
public:
  using TWatch = std::weak_ptr<const char>;
  [[nodiscard]] TWatch Watch() const { return token_; }

private:
  std::shared_ptr<const char> token_ = std::make_shared<const char>();
};

class TIvhCaDeviceIOController : public TObject {
  IVRA_CLASS(TIvhCaDeviceIOController)

  // OnJob and OnSourceStates start unset.
  // Every change a job makes to domain objects goes through the pane's
  // domain client, inside one of its change blocks.
  TIvhCaDeviceIOController(TIvcStorageAbstractClient* client, TIvhCaDeviceIODevice* device);
  // Clears OnJob first, so nothing reaches the pane during teardown, then
  // frees the jobs still running (they refer to the controller) and the
  // connection job.
  ~TIvhCaDeviceIOController() override;
  TIvhCaDeviceIOController(const TIvhCaDeviceIOController&) = delete;
  TIvhCaDeviceIOController& operator=(const TIvhCaDeviceIOController&) = delete;

  // Calls OnJob when it is set.
  void Notify(TIvhCaDeviceIOControllerJob* job, TIvhCaDeviceIOJobNotification kind, std::intptr_t value);

  [[nodiscard]] TIvcStorageAbstractClient* Client() const noexcept { return client_; }
  [[nodiscard]] TIvhCaDeviceIODevice* Device() const noexcept { return device_; }
  [[nodiscard]] TIvhCaDeviceIOControllerJob* Connection() const noexcept { return connection_.get(); }

  // Takes a new job; it stays here until it frees itself (or the controller
  // goes). Answers the job.
  template <class J>
  J* Adopt(std::unique_ptr<J> job) {
    J* raw = job.get();
    adopt(std::move(job));
    return raw;
  }
  // Takes the connection job; asserts that there is none yet.
  template <class J>
  J* AdoptConnection(std::unique_ptr<J> job) {
    J* raw = job.get();
    adoptConnection(std::move(job));
    return raw;
  }
  // Drops the connection: its job is taken out and freed (reporting its end).
  void FreeConnection();
  // The running jobs other than the connection job.
  [[nodiscard]] std::size_t JobCount() const noexcept { return jobs_.size(); }
  // Expires when the controller goes: for code that goes on after a call to the pane.
  [[nodiscard]] TIvhCaLife::TWatch Life() const { return life_.Watch(); }

  // Held by a job while it writes what the device reported into the pane's
  // objects: the pane tells the device's news from the user's edits by it.
  class TChangeScope {
  public:
    explicit TChangeScope(TIvhCaDeviceIOController& controller) noexcept : controller_(controller) {
      ++controller_.changing_;
    }
    ~TChangeScope() { --controller_.changing_; }
    TChangeScope(const TChangeScope&) = delete;
    TChangeScope& operator=(const TChangeScope&) = delete;

  private:
    TIvhCaDeviceIOController& controller_;
  };
  // Whether a job is writing the device's news into the pane's objects.
  [[nodiscard]] bool Changing() const noexcept { return changing_ > 0; }

  TIvhCaDeviceIOSourceStatesEvent OnSourceStates;
  TIvhCaDeviceIOControllerJobEvent OnJob;

private:
  friend class TIvhCaDeviceIOControllerJob;

  void adopt(std::unique_ptr<TIvhCaDeviceIOControllerJob> job);
  void adoptConnection(std::unique_ptr<TIvhCaDeviceIOControllerJob> job);
  // Takes the job out of the controller and frees it.
  void freeJob(TIvhCaDeviceIOControllerJob* job);

  TIvcStorageAbstractClient* client_;
  std::unique_ptr<TIvhCaDeviceIOControllerJob> connection_;
  TIvhCaDeviceIODevice* device_;
  std::vector<std::unique_ptr<TIvhCaDeviceIOControllerJob>> jobs_;
  TIvhCaLife life_;
  std::int32_t changing_ = 0;
};

// ---------------------------------------------------------------- jobs

// Why an engine job ended in `state` (not Succeeded), in words a user can act
// on ("no answer from the device on ttyUSB0"): the request of its task tree
// that failed and how, on the link as the user names it (empty when unknown).
[[nodiscard]] std::string DescribeJobFailure(TIvhMcJob* job, TIvhMcTaskState state, const std::string& link);

// One user operation: one engine job, reported to the pane through the
// controller. A job is made and handed to its controller in one step
// (Create), and frees itself once it has reported its end.
class TIvhCaDeviceIOControllerJob : public TObject {
  IVRA_CLASS(TIvhCaDeviceIOControllerJob)

  // Bit 0 of Options: the controller's connection is dropped when this job's
  // root task ends in Succeeded.
  static constexpr std::uint32_t kDropConnectionOnSuccess = 1;

  // Makes a job over the engine job and hands it to the controller.
  static TIvhCaDeviceIOControllerJob* Create(TIvhCaDeviceIOController* controller, std::uint32_t options,
                                             TIvhMcJob* job);

  // Attaches the engine job at once.
  TIvhCaDeviceIOControllerJob(TIvhCaDeviceIOController* controller, std::uint32_t options, TIvhMcJob* job);
  // Leaves AttachJob to the subclass.
  TIvhCaDeviceIOControllerJob(TIvhCaDeviceIOController* controller, std::uint32_t options);
  // Removes the subscriptions, releases the engine job and, when the end was
  // not reported yet, reports Finished with Cancelled (a job that never got
  // its engine job reports nothing).
  ~TIvhCaDeviceIOControllerJob() override;
  TIvhCaDeviceIOControllerJob(const TIvhCaDeviceIOControllerJob&) = delete;
  TIvhCaDeviceIOControllerJob& operator=(const TIvhCaDeviceIOControllerJob&) = delete;

  [[nodiscard]] TIvhCaDeviceIOController* Controller() const noexcept { return controller_; }
  [[nodiscard]] bool Finished() const noexcept { return finished_; }
  [[nodiscard]] TIvhMcJob* Job() const noexcept { return job_; }
  [[nodiscard]] std::uint32_t Options() const noexcept { return options_; }
  // Expires when the job goes: for code that goes on after a call to the pane.
  [[nodiscard]] TIvhCaLife::TWatch Life() const { return life_.Watch(); }
  // Why the job did not succeed, in words a user can act on ("no answer from
  // the device on ttyUSB0"); set before Finished is reported with any other
  // state than Succeeded, and empty before that and after success.
  [[nodiscard]] const std::string& FailureText() const noexcept { return failureText_; }
  // The link to the device as a user names it: a serial port's name
  // ("ttyUSB0") or a network address ("192.168.1.20:30001"). The connection
  // job's; once that has gone, the one the job started on; else empty.
  [[nodiscard]] virtual std::string LinkName() const;

  virtual void OnFinished(TIvhMcTaskState state);
  virtual void OnStarted();
  // Asserts that no engine job is attached yet; keeps the job and subscribes,
  // on the engine Manager answers, to its started and finished events.
  virtual void AttachJob(TIvhMcJob* job);
  // The engine whose events the job hears: the one of the controller's
  // connection job, null without one. The connection job answers the shared
  // engine.
  [[nodiscard]] virtual TIvhMcManager* Manager() const;

  // Passes the notification to the controller.
  void Report(TIvhCaDeviceIOJobNotification kind, std::intptr_t value);
  // Reports Finished with the state and frees the job; a job that has already
  // reported its end reports nothing more.
  void Finish(TIvhMcTaskState state);

protected:
  // A class subscription to the event class on the engine AttachJob used;
  // the job removes it when it goes.
  void SubscribeTo(TClass eventClass, TIvcNotificationHandler handler);
  // Whether an engine event is one of this job's engine job.
  [[nodiscard]] bool IsOwnEvent(const TIvcNotification& notification) const noexcept;
  // A subclass that knows better why the job fails says so before the end
  // is reported; the first text set stays.
  void SetFailureText(std::string text);
  // Why the engine job ended in `state`: the request of its task tree that
  // failed, and how, on the job's link.
  [[nodiscard]] std::string DescribeFailure(TIvhMcTaskState state) const;

private:
  friend class TIvhCaDeviceIOController;

  void handleJobStarted(TObject* sender, const TIvcNotification& notification);
  void handleJobFinished(TObject* sender, const TIvcNotification& notification);
  // The controller's connection went while this job ran: that is why it
  // ends, whatever its requests meet after it.
  void linkLost();

  TIvhCaDeviceIOController* controller_;
  // The connection's link when the engine job was attached.
  std::string startLink_;
  bool finished_ = false;
  TIvhMcJob* job_ = nullptr;
  std::uint32_t options_;
  // The engine the subscriptions are made on: the connection (and with it
  // the engine Manager answers) may go before this job.
  TIvhMcManager* subscribedManager_ = nullptr;
  // Started and finished first, then those of subclasses.
  std::vector<TIvcSubscriptionId> subscriptions_;
  std::string failureText_;
  TIvhCaLife life_;
};

// A job that also reports its engine job's progress.
class TIvhCaDeviceIOControllerJobProgress : public TIvhCaDeviceIOControllerJob {
  IVRA_CLASS(TIvhCaDeviceIOControllerJobProgress)

  static TIvhCaDeviceIOControllerJobProgress* Create(TIvhCaDeviceIOController* controller, std::uint32_t options,
                                                     TIvhMcJob* job);

  TIvhCaDeviceIOControllerJobProgress(TIvhCaDeviceIOController* controller, std::uint32_t options, TIvhMcJob* job);
  TIvhCaDeviceIOControllerJobProgress(TIvhCaDeviceIOController* controller, std::uint32_t options);

  void AttachJob(TIvhMcJob* job) override;
  virtual void OnProgress(std::int32_t percent);

private:
  void handleJobProgress(TObject* sender, const TIvcNotification& notification);
};

} // namespace Ivra
