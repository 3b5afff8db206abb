// The Wendral command set: its event packets (with and without the sender's
// serial) and the base packets, the replies to the bootloader's start
// request, and the event-record decoder (with the remote-state forms it
// borrows) called on every packet as well.
//
// Input: the link (odd: a network), the request task (modulo 3: none, the
// bootloader start, the type) and its arguments, then the device's packets
// (see ReadScript).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "Frameworks/Hardware/Native/Wendral/Management/Classes.h"
#include "fuzz/Support/Commands.h"
#include "fuzz/Support/Engine.h"
#include "fuzz/Support/Input.h"
#include "fuzz/Support/Process.h"

using namespace Ivra;
using namespace Ivra::fuzzing;

namespace {

std::unique_ptr<TIvhMcTask> makeTask(FuzzInput& in, TIvhSembrikMcProtocol* protocol) {
  switch (in.Byte() % 3) {
    case 1:
      return std::make_unique<TIvhWendralMcTaskFirmwareUpdateStart>(protocol, in.Byte());
    case 2:
      return std::make_unique<TIvhSembrikMcTaskTypeGet>(protocol, true);
    default:
      return nullptr;
  }
}

// The decoder on its own: the whole payload as a record.
void decode(std::span<const std::uint8_t> payload) {
  if (payload.size() < kWendralEventRecordSize) return;
  TIvhNativeMcLogRecord record;
  TIvhWendralMcEventEffects effects;
  FillLogRecordFromEvent(payload, record, effects);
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
  auto owned = std::make_unique<TIvhWendralMcProtocol>();
  TIvhSembrikMcProtocol* protocol = owned.get();
  TIvhMcConnectionLocal* connection =
      session.Connect(devices.Master, std::move(owned), std::make_unique<PlainTransport>(247), network);
  std::unique_ptr<TIvhMcTask> task = makeTask(in, protocol);
  const std::vector<ScriptPacket> script = ReadScript(in);
  for (const ScriptPacket& packet : script) decode(packet.Payload);
  RunWithTask(session, connection, std::move(task), script);
  return 0;
}
