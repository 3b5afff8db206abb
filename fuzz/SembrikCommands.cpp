// The base native command set (Sembrik, and Halvane with its own log codes):
// the packets a device sends on its own, the replies to each kind of request,
// and the decoders behind them (state streams, packed fields, log records)
// called on every packet as well.
//
// Input: the family (odd: Halvane), the link (odd: a network), the request
// task (modulo 9: none, type, state, memory, log, the whole log, memory in
// pages, empty the log, a firmware update) and its arguments, then the
// device's packets (see ReadScript). A firmware update's arguments: skip
// the mode (odd), the log mode (0 to 2), the page size, the device type
// (2 bytes), the seal flags (see FirmwareImages.h) and the file (a 16-bit
// length and the bytes).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "Frameworks/Core/Rtl/Exceptions.h"
#include "Frameworks/Hardware/Native/Conventional/Management/Firmware.h"
#include "Frameworks/Hardware/Native/Halvane/Management/Classes.h"
#include "Frameworks/Hardware/Native/Sembrik/Management/Classes.h"
#include "fuzz/Support/Commands.h"
#include "fuzz/Support/Engine.h"
#include "fuzz/Support/FirmwareImages.h"
#include "fuzz/Support/Input.h"
#include "fuzz/Support/Process.h"

using namespace Ivra;
using namespace Ivra::fuzzing;

namespace {

constexpr std::uint32_t kAddressLimit = 0x1000000;

// 0 (no pages) or a power of two from 16 to 2,048.
std::uint32_t pageSize(std::uint8_t choice) {
  return choice % 9 == 0 ? 0 : 1u << (choice % 9 + 3);
}

// A file the update refuses makes no task.
std::unique_ptr<TIvhMcTask> firmwareUpdate(FuzzInput& in, TIvhSembrikMcProtocol* protocol) {
  const bool skipModeSet = in.Flag();
  const int logMode = in.Byte() % 3;
  const std::uint32_t page = pageSize(in.Byte());
  const std::uint32_t expectedType = in.Le16();
  const std::uint8_t flags = in.Byte();
  const std::unique_ptr<TIvhNativeMdFirmware> firmware = ReadFirmware(in.Counted16(), flags);
  if (!firmware) return nullptr;
  try {
    return std::make_unique<TIvhSembrikMcTaskFirmwareUpdate>(protocol, skipModeSet, logMode, page, *firmware,
                                                              expectedType);
  } catch (const EAssertionFailed& e) {
    Fail(std::string("assertion while making a firmware update: ") + e.what());
  } catch (const Exception&) {
    return nullptr;
  }
}

std::unique_ptr<TIvhMcTask> makeTask(FuzzInput& in, TIvhSembrikMcProtocol* protocol) {
  switch (in.Byte() % 9) {
    case 1:
      return std::make_unique<TIvhSembrikMcTaskTypeGet>(protocol, true);
    case 2:
      return std::make_unique<TIvhSembrikMcTaskStateGet>(protocol, true);
    case 3: {
      const std::uint32_t length = in.Byte() % 255 + 1;
      const std::uint32_t address = std::min(in.Le32() % kAddressLimit, kAddressLimit - length);
      return std::make_unique<TIvhSembrikMcTaskEepromGet>(protocol, address, length);
    }
    case 4:
      return std::make_unique<TIvhSembrikMcTaskLogGet>(protocol, in.Byte());
    case 5:
      return std::make_unique<TIvhSembrikMcTaskLogGetFull>(protocol);
    case 6: {
      const std::uint32_t length = in.Le16() % 2048;
      const std::uint32_t address = std::min(in.Le32() % kAddressLimit, kAddressLimit - length);
      return std::make_unique<TIvhSembrikMcTaskEepromGetEx>(protocol, address, length, pageSize(in.Byte()));
    }
    case 7:
      return std::make_unique<TIvhSembrikMcTaskLogEnsureEmpty>(protocol, in.Byte() % 41);
    case 8:
      return firmwareUpdate(in, protocol);
    default:
      return nullptr;
  }
}

// The decoders on their own, as every packet may reach them.
void decode(std::span<const std::uint8_t> payload) {
  for (const bool withSource : {true, false}) {
    TIvhNativeMcSourceStateGrowArray states = CreateSourceStateArray();
    (void)DecodeStateStream(payload, states, withSource);
  }
  TIvhNativeMcLogRecordDynArray records;
  bool more = false;
  (void)ParseLogRecords75(payload, records, kNativeBaseYear, more);
  records.clear();
  (void)ParseLogRecordsC9(payload, records, kNativeBaseYear, more);
  if (payload.size() >= 2) {
    std::size_t offset = payload[0];
    TIvhSembrikPackedFields fields;
    if (TIvhSembrikPackedFields::Take(payload, offset, payload[1], 1u << (payload[1] % 3), fields))
      for (std::size_t i = 0; i <= fields.Count(); ++i) (void)fields[i];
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
  const bool halvane = in.Flag();
  const bool network = in.Flag();
  FuzzSession session;
  CommandDevices devices(session);
  std::unique_ptr<TIvhSembrikMcProtocol> owned;
  if (halvane)
    owned = std::make_unique<TIvhHalvaneMcProtocol>();
  else
    owned = std::make_unique<TIvhSembrikMcProtocol>();
  TIvhSembrikMcProtocol* protocol = owned.get();
  TIvhMcConnectionLocal* connection =
      session.Connect(devices.Master, std::move(owned), std::make_unique<PlainTransport>(247), network);
  std::unique_ptr<TIvhMcTask> task = makeTask(in, protocol);
  const std::vector<ScriptPacket> script = ReadScript(in);
  for (const ScriptPacket& packet : script) decode(packet.Payload);
  RunWithTask(session, connection, std::move(task), script);
  return 0;
}
