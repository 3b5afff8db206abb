// What the command-set harnesses share: a connection whose transport adds
// nothing, a request task (when the input asks for one) and a device that
// plays the fuzzer's packets, each either sent on its own accord or held
// back until the task awaits its reply.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "Frameworks/Hardware/Native/Conventional/Management/Classes.h"
#include "fuzz/Support/Engine.h"
#include "fuzz/Support/Input.h"

namespace Ivra::fuzzing {

struct ScriptPacket {
  bool Reply = false;  // held back until a request awaits its reply
  std::vector<std::uint8_t> Payload;
};

// Packets until the input ends: a byte (odd: an answer to a request, even:
// sent by the device on its own), a 16-bit length and the payload.
[[nodiscard]] std::vector<ScriptPacket> ReadScript(FuzzInput& in);

// Frames nothing: a request is 'Q' and its payload, anything else 'A' and
// its payload, so the port can tell requests from acknowledgements.
class PlainTransport : public TIvhNativeMcProtocolTransport {
  IVRA_CLASS(PlainTransport)

  explicit PlainTransport(int maxPayload) : maxPayload_(maxPayload) {}

  [[nodiscard]] std::unique_ptr<TIvhMcConnectionParser> CreateConnectionParser() override { return nullptr; }
  [[nodiscard]] int MaxPayload() const override { return maxPayload_; }
  bool Encode(std::span<const std::uint8_t> payload, bool isRequest, std::size_t& outLength,
              std::span<std::uint8_t> out) override;

private:
  int maxPayload_;
};

// The devices a command harness talks to: a master (the connection's device)
// with a serial and two sub-devices at source addresses 1 and 2, and a
// device known only by its serial.
struct CommandDevices {
  explicit CommandDevices(FuzzSession& session);

  TIvhNativeMcDeviceMaster* Master;
  TIvhNativeMcDevice* Other;
};

// Plays the script to the connection's transport, one packet per worker turn
// so that what the engine does in answer (sends, completions, events) runs in
// between. A reply waits for a task to await one, for a while; then it goes
// anyway. Returns when every packet has been delivered and handled.
void PlayScript(FuzzSession& session, TIvhMcConnectionLocal* connection, const std::vector<ScriptPacket>& script);

// Starts a job of the task (null: none) on the connection, then plays the script.
void RunWithTask(FuzzSession& session, TIvhMcConnectionLocal* connection, std::unique_ptr<TIvhMcTask> task,
                 const std::vector<ScriptPacket>& script);

} // namespace Ivra::fuzzing
