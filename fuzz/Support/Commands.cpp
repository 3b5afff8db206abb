/*
 * Plays fuzzer-made packets to a connection on the engine's worker while the owner thread runs its
 * loop. ReadScript cuts the input into packets, and RunWithTask starts a job, if it has a task,
 * before PlayScript hands them to a Player. The Player queues itself again after every packet, so
 * the engine's own work gets its turns in between.
 */
#include "fuzz/Support/Commands.h"

#include <algorithm>
#include <atomic>
#include <string>

#include "Frameworks/Hardware/Conventional/Management/Jobs.h"

namespace Ivra::fuzzing {

IVRA_DEFINE_CLASS(PlainTransport, TIvhNativeMcProtocolTransport, "Ivra.Fuzzing.Commands");

namespace {

// How many worker turns a reply waits for a task to await it.
constexpr int kPatience = 64;

class Player {
public:
  Player(FuzzSession& session, TIvhMcConnectionLocal* connection, const std::vector<ScriptPacket>& script)
      : manager_(session.Manager()), connection_(connection), script_(script) {}

  void Play() {
    // The queued steps use this object and the caller's script by reference, so Play must not
    // return before the last one has run.
    manager_->QueueToWorker([this] { step(); });
    runLoopUntil([this] { return done_.load(); }, kInfinite);
  }

private:
  [[nodiscard]] bool awaitingReply() const {
    TIvhMcProtocolTask* task = connection_->CurrentTask();
    return task && task->SendState() == TIvhMcProtocolTaskSendState::AwaitingReply;
  }

  void step() {
    if (next_ < script_.size()) {
      const ScriptPacket& packet = script_[next_];
      // A reply that no task awaits gives up its turn at most 64 times and goes out on the 65th,
      // so a script without a request still ends.
      if (packet.Reply && !awaitingReply() && waited_ < kPatience) {
        ++waited_;
      } else {
        waited_ = 0;
        ++next_;
        deliver(packet);
      }
      manager_->QueueToWorker([this] { step(); });
      return;
    }
    done_.store(true);
    // Static, so it touches no member: once done_ is set, Play may return and the Player be gone.
    FuzzEngine::WakeOwner();
  }

  void deliver(const ScriptPacket& packet) {
    // Received runs inside a port parser in the program, where an exception
    // that escapes is a fault the engine only logs; here it stops the run.
    try {
      connection_->Transport()->Received(packet.Payload, packet.Reply ? 0 : 1, packet.Payload);
    } catch (const std::exception& e) {
      Fail(std::string("a packet handler raised: ") + e.what());
    }
  }

  TIvhMcManager* manager_;
  TIvhMcConnectionLocal* connection_;
  const std::vector<ScriptPacket>& script_;
  std::size_t next_ = 0;
  int waited_ = 0;
  std::atomic<bool> done_{false};
};

} // namespace

std::vector<ScriptPacket> ReadScript(FuzzInput& in) {
  std::vector<ScriptPacket> script;
  // Each round takes at least the flag byte, so the loop ends; a length of 3 with one byte left
  // gives a one-byte payload.
  while (!in.Empty()) {
    ScriptPacket packet;
    packet.Reply = in.Flag();
    const auto payload = in.Counted16();
    packet.Payload.assign(payload.begin(), payload.end());
    script.push_back(std::move(packet));
  }
  return script;
}

bool PlainTransport::Encode(std::span<const std::uint8_t> payload, bool isRequest, std::size_t& outLength,
                            std::span<std::uint8_t> out) {
  // The letter takes one byte: a payload of 10 needs 11 in out, and a shorter out is refused with
  // nothing written.
  if (payload.size() + 1 > out.size()) return false;
  out[0] = isRequest ? 'Q' : 'A';
  std::copy(payload.begin(), payload.end(), out.begin() + 1);
  outLength = payload.size() + 1;
  return true;
}

CommandDevices::CommandDevices(FuzzSession& session) {
  const TIvhNativeMcSerial masterSerial{{0x10, 0x20, 0x30, 0x40, 0x50, 0x60}};
  const TIvhNativeMcSerial otherSerial{{0x10, 0x20, 0x30, 0x40, 0x50, 0x62}};
  Master = session.Make<TIvhNativeMcDeviceMaster>(std::uint16_t{0x21}, masterSerial);
  Other = session.Make<TIvhNativeMcDevice>(std::uint16_t{0x22}, otherSerial);
  auto* first = session.Make<TIvhNativeMcDevice>(std::uint16_t{1}, TIvhNativeMcSerial{});
  auto* second = session.Make<TIvhNativeMcDevice>(std::uint16_t{2}, TIvhNativeMcSerial{});
  // Runs later on the worker, so the pointers are captured by value and nothing of this object is
  // needed then.
  session.Manager()->QueueToWorker([master = Master, first, second] {
    master->AddSubDevice(1, first);
    master->AddSubDevice(2, second);
  });
}

void PlayScript(FuzzSession& session, TIvhMcConnectionLocal* connection, const std::vector<ScriptPacket>& script) {
  Player(session, connection, script).Play();
}

void RunWithTask(FuzzSession& session, TIvhMcConnectionLocal* connection, std::unique_ptr<TIvhMcTask> task,
                 const std::vector<ScriptPacket>& script) {
  if (task) session.Make<TIvhMcJob>(std::move(task));
  PlayScript(session, connection, script);
}

} // namespace Ivra::fuzzing
