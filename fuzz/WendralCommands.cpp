// The Wendral command set: its event packets (with and without the sender's
// serial) and the base packets, the replies to the bootloader's start
// request, and the event-record decoder (with the remote-state forms it
// borrows) called on every packet as well.
//
// Input: the link (odd: a network), the request task (modulo 4: none, the
// bootloader start, the type, the bootloader's whole firmware transfer) and
// its arguments, then the device's packets (see ReadScript). The transfer's
// arguments: the page size, the seconds to wait for the bootloader, the
// channel, the device type (2 bytes), the seal flags (see FirmwareImages.h)
// and the file (a 16-bit length and the bytes).
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "Frameworks/Core/Rtl/Exceptions.h"
#include "Frameworks/Hardware/Native/Wendral/Management/Classes.h"
#include "fuzz/Support/Commands.h"
#include "fuzz/Support/Engine.h"
#include "fuzz/Support/FirmwareImages.h"
#include "fuzz/Support/Input.h"
#include "fuzz/Support/Process.h"

using namespace Ivra;
using namespace Ivra::fuzzing;

namespace {

// A file the transfer refuses makes no task.
std::unique_ptr<TIvhMcTask> firmwareTransfer(FuzzInput& in, TIvhSembrikMcProtocol* protocol) {
  const std::uint8_t page = in.Byte();
  const std::uint32_t pageSize = page % 9 == 0 ? 0 : 1u << (page % 9 + 3);
  const std::chrono::seconds waitSeconds(in.Byte() % 4);
  const std::uint8_t channel = in.Byte();
  const std::uint32_t expectedType = in.Le16();
  const std::uint8_t flags = in.Byte();
  const std::unique_ptr<TIvhNativeMdFirmware> firmware = ReadFirmware(in.Counted16(), flags);
  if (!firmware) return nullptr;
  try {
    return std::make_unique<TIvhWendralMcTaskFirmwareUpdate>(protocol, pageSize, waitSeconds, *firmware, channel,
                                                              expectedType);
  } catch (const EAssertionFailed& e) {
    Fail(std::string("assertion while making a firmware transfer: ") + e.what());
  } catch (const Exception&) {
    return nullptr;
  }
}

std::unique_ptr<TIvhMcTask> makeTask(FuzzInput& in, TIvhSembrikMcProtocol* protocol) {
  switch (in.Byte() % 4) {
    case 1:
      return std::make_unique<TIvhWendralMcTaskFirmwareUpdateStart>(protocol, in.Byte());
    case 2:
      return std::make_unique<TIvhSembrikMcTaskTypeGet>(protocol, true);
    case 3:
      return firmwareTransfer(in, protocol);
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
