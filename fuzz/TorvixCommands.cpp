// The Torvix command set: the base packets a device sends on its own, the
// replies to its addressed requests (memory and the event log from a record
// index), and the decoders behind them (log replies and records, the packed
// state forms) called on every packet as well.
//
// Input: the link (odd: a network), the request task (modulo 6: none,
// memory, memory in requests, the log from an index, the log after the
// device's state, the state) and its arguments, then the device's packets
// (see ReadScript).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "Frameworks/Hardware/Native/Torvix/Management/Classes.h"
#include "fuzz/Support/Commands.h"
#include "fuzz/Support/Engine.h"
#include "fuzz/Support/Input.h"
#include "fuzz/Support/Process.h"

using namespace Ivra;
using namespace Ivra::fuzzing;

namespace {

constexpr std::uint32_t kAddressLimit = 0x10000;

std::unique_ptr<TIvhMcTask> makeTask(FuzzInput& in, TIvhSembrikMcProtocol* protocol) {
  switch (in.Byte() % 6) {
    case 1: {
      const std::uint32_t length = in.Byte() % 255 + 1;
      const std::uint32_t address = std::min<std::uint32_t>(in.Le16(), kAddressLimit - length);
      return std::make_unique<TIvhTorvixMcTaskEepromGet>(protocol, length, address);
    }
    case 2: {
      const std::uint32_t length = in.Le16() % 2048;
      const std::uint32_t address = std::min<std::uint32_t>(in.Le16(), kAddressLimit - length);
      return std::make_unique<TIvhTorvixMcTaskEepromGetEx>(protocol, length, address);
    }
    case 3:
      return std::make_unique<TIvhTorvixMcTaskLogGetEx>(protocol, static_cast<std::int32_t>(in.Le32()));
    case 4:
      return std::make_unique<TIvhTorvixMcTaskLogGetExRegardlessPresence>(protocol,
                                                                          static_cast<std::int32_t>(in.Le32()));
    case 5:
      return std::make_unique<TIvhSembrikMcTaskStateGet>(protocol, false);
    default:
      return nullptr;
  }
}

// The decoders on their own, as every packet may reach them.
void decode(std::span<const std::uint8_t> payload) {
  TIvhTorvixMcLogReply reply;
  (void)ParseTorvixLogReply(payload, reply);
  if (!payload.empty()) {
    TIvhNativeMcSourceStateGrowArray states = CreateSourceStateArray();
    (void)DecodeTorvixEventStates(payload[0], payload.subspan(1), states);
  }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  UsePrivateFolders();
  SetUpEngineProcess();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInput in(data, size);
  const bool network = in.Flag();
  FuzzSession session;
  CommandDevices devices(session);
  auto owned = std::make_unique<TIvhTorvixMcProtocol>();
  TIvhSembrikMcProtocol* protocol = owned.get();
  TIvhMcConnectionLocal* connection =
      session.Connect(devices.Master, std::move(owned), std::make_unique<PlainTransport>(247), network);
  std::unique_ptr<TIvhMcTask> task = makeTask(in, protocol);
  const std::vector<ScriptPacket> script = ReadScript(in);
  for (const ScriptPacket& packet : script) decode(packet.Payload);
  RunWithTask(session, connection, std::move(task), script);
  return 0;
}
