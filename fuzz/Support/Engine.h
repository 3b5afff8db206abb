// The device engine of the engine harnesses: one per process, with its worker
// and one in-memory port, and a session per fuzzer input that makes the
// input's devices, keys and connections and releases every object the input
// brought about when it ends. A session ends with the engine as it found it
// (checked), so what one input taught a connection (an address, a key, a
// serial) never changes how the next one is read.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <memory>
#include <span>
#include <unordered_set>
#include <utility>
#include <vector>

#include "Frameworks/Core/Containers/Notification.h"
#include "Frameworks/Core/Rtl/Synchronization.h"
#include "Frameworks/Hardware/Conventional/Management/Connections/Local.h"
#include "Frameworks/Hardware/Conventional/Management/Manager.h"

namespace Ivra::fuzzing {

// The process-wide set-up every engine harness needs, done once: the layers'
// registrations, the core's loop on the main thread, and an engine log that
// stops the run on a record that hostile input must never cause (an
// exception escaping a parser, a failed event dispatch).
void SetUpEngineProcess();

// Sends go nowhere: each completes on the worker's next turn, unless the port
// was closed meanwhile.
class FuzzPort : public TIvhMcPort {
  IVRA_CLASS(FuzzPort)

  FuzzPort() = default;

  void Open() override {}
  void Close() override { ++generation_; }
  void Send(std::span<const std::uint8_t> buffer, TIvhMcConnectionLocal* connection) override;
  [[nodiscard]] bool ReleaseWhileAwaitingReply() const override { return true; }

private:
  std::uint32_t generation_ = 0;
};

// A local connection with the transport and command protocol given.
class FuzzConnection : public TIvhMcConnectionLocal {
  IVRA_CLASS(FuzzConnection)

  FuzzConnection(TIvhMcPort* port, TIvhMcDevice* device, std::unique_ptr<TIvhMcProtocolCommand> command,
                 std::unique_ptr<TIvhMcProtocolTransport> transport, bool network)
      : TIvhMcConnectionLocal(port, true, std::chrono::seconds(1), std::chrono::milliseconds::zero(), std::move(command),
                              std::move(transport), device),
        network_(network) {}

  [[nodiscard]] bool IsNetwork() const override { return network_; }

private:
  bool network_;
};

// Which connections a stream harness puts on its port: one whose device is
// identified from the start, one that learns who its device is, or both.
// With both, packets go to the first only: a connection still learning takes
// packets only while it is alone on its port.
struct StreamConnections {
  bool Identified = true;
  bool Learning = true;
};
// A byte, modulo 3: both, the identified one, the learning one.
StreamConnections ReadStreamConnections(std::uint8_t choice);

class FuzzEngine {
public:
  // Made on the main thread (the owner) on first use. Engine time runs at
  // its real pace: nothing an input does waits for a time-out, so none
  // fires while it is read.
  static FuzzEngine& Instance();
  ~FuzzEngine();
  FuzzEngine(const FuzzEngine&) = delete;
  FuzzEngine& operator=(const FuzzEngine&) = delete;

  [[nodiscard]] TIvhMcManager* Manager() const noexcept { return manager_.get(); }
  [[nodiscard]] FuzzPort* Port() const noexcept { return port_; }

  // Runs `f` in the worker and waits for it, running the owner thread's
  // queue meanwhile; an exception raised there is raised here.
  template <class F>
  void InWorker(F&& f) {
    auto call = std::make_shared<Call>();
    manager_->QueueToWorker([call, &f] {
      try {
        f();
      } catch (...) {
        call->failure = std::current_exception();
      }
      call->done.store(true);
      WakeOwner();
    });
    wait(*call);
  }

  // The owner thread's loop sleeps until something is queued to it.
  static void WakeOwner();

private:
  FuzzEngine();
  struct Call {
    std::atomic<bool> done{false};
    std::exception_ptr failure;
  };
  void wait(Call& call);

  std::unique_ptr<TIvhMcManager> manager_;
  FuzzPort* port_ = nullptr;
};

// One input's objects. Objects the worker makes meanwhile (jobs of a key
// change) are the session's too.
class FuzzSession {
public:
  FuzzSession();
  // Releases every object of the session, jobs first, then connections, then
  // the rest, waits until all are finalized, and checks that the engine
  // holds nothing of the input any more.
  ~FuzzSession();
  FuzzSession(const FuzzSession&) = delete;
  FuzzSession& operator=(const FuzzSession&) = delete;

  [[nodiscard]] FuzzEngine& Engine() const noexcept { return engine_; }
  [[nodiscard]] TIvhMcManager* Manager() const noexcept { return engine_.Manager(); }
  [[nodiscard]] FuzzPort* Port() const noexcept { return engine_.Port(); }
  template <class F>
  void InWorker(F&& f) {
    engine_.InWorker(std::forward<F>(f));
  }

  // An external object of the session, made on the owner thread.
  template <class T, class... A>
  T* Make(A&&... args) {
    T* object = TIvhMcObjectExternal::Make<T>(Manager(), std::forward<A>(args)...);
    objects_.push_back(object);
    return object;
  }
  // A connection, initialized in the worker.
  FuzzConnection* Connect(TIvhMcDevice* device, std::unique_ptr<TIvhMcProtocolCommand> command,
                          std::unique_ptr<TIvhMcProtocolTransport> transport, bool network = false);

private:
  void created(TObject*, const TIvcNotification& notification);
  void finalized(TObject*, const TIvcNotification& notification);
  void releaseAll();
  void checkClean();

  FuzzEngine& engine_;
  std::vector<TIvhMcObjectExternal*> objects_;
  std::unordered_set<TIvhMcObjectExternal*> finalized_;
  TIvcSubscriptionId createdSubscription_;
  TIvcSubscriptionId finalizedSubscription_;
};

} // namespace Ivra::fuzzing
