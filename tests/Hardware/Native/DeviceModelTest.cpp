#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "Frameworks/Core/Rtl/Hashes.h"
#include "Frameworks/Hardware/Native/Conventional/Management/Firmware.h"
#include "Frameworks/Hardware/Native/Sembrik/Management/Codes.h"
#include "Tools/DeviceSimulator/Model.h"

namespace Ivra::Simulator {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Replies = std::vector<Bytes>;

const Replies kAck = {{0x81}};
Replies nak(std::uint8_t code) { return {{0x82, code}}; }

DeviceIdentity identity(std::uint16_t type, std::uint8_t major = 1, std::uint8_t minor = 0) {
  DeviceIdentity result;
  result.Type = type;
  result.VersionMajor = major;
  result.VersionMinor = minor;
  return result;
}

// 85 speaks the 7-byte log (06/75), 577 the 11-byte one (C8/C9).
constexpr std::uint16_t kBaseType = 85;
constexpr std::uint16_t kHalvaneType = 577;

// A behaviour with one setting changed.
template <class F>
DeviceBehaviour behaviour(F change) {
  DeviceBehaviour result;
  change(result);
  return result;
}

Bytes pattern(std::size_t n, std::uint8_t seed) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(seed + i * 13);
  return b;
}

std::uint16_t crcOf(const Bytes& b) { return TIvcHashCrc16::Default().Compute(b.data(), b.size()); }

TEST(DeviceModel, AnswersItsTypeAndVersion) {
  DeviceModel model(identity(578, 2, 5));
  EXPECT_EQ(model.Handle(Bytes{0x02}), (Replies{{0x71, 0x42, 0x02, 0x02, 0x05}}));
  EXPECT_EQ(DeviceModel(identity(kBaseType)).LogFamily(), DeviceLogFamily::Base);
  EXPECT_EQ(DeviceModel(identity(kHalvaneType)).LogFamily(), DeviceLogFamily::Halvane);
}

TEST(DeviceModel, MemoryReadsWritesAndFactorySettingsRestoreTheLoadedImage) {
  DeviceIdentity device = identity(kBaseType);
  device.Memory = pattern(1024, 5);
  DeviceModel model(device);

  // 0E, 24-bit address, length -> 7E and the bytes; beyond the image the memory is erased.
  Bytes expected{0x7E};
  expected.insert(expected.end(), device.Memory.begin() + 1020, device.Memory.end());
  expected.insert(expected.end(), {0xFF, 0xFF});
  EXPECT_EQ(model.Handle(Bytes{0x0E, 0xFC, 0x03, 0x00, 6}), Replies{expected});

  EXPECT_EQ(model.Handle(Bytes{0x2C, 0x00, 0x02, 0x00, 0xAA, 0xBB, 0xCC}), kAck);
  EXPECT_EQ(model.Handle(Bytes{0x0E, 0x00, 0x02, 0x00, 3}), (Replies{{0x7E, 0xAA, 0xBB, 0xCC}}));
  // The last bytes of the 64 KB are writable; one further is not.
  EXPECT_EQ(model.Handle(Bytes{0x2C, 0xFE, 0xFF, 0x00, 1, 2}), kAck);
  EXPECT_EQ(model.ReadMemory(0xFFFF), 2);

  EXPECT_EQ(model.Handle(Bytes{0xA0}), kAck);
  EXPECT_EQ(model.ReadMemory(0x200), device.Memory[0x200]);
  EXPECT_EQ(model.ReadMemory(0xFFFF), 0xFF);
  EXPECT_EQ(model.FactoryResets(), 1u);
}

TEST(DeviceModel, RefusesMalformedRequestsWithANegativeReply) {
  DeviceModel model(identity(kBaseType));
  const std::vector<Bytes> requests = {
      {0x0E, 0xFF, 0xFF, 0x00, 2},        // read past the end of the memory
      {0x0E, 0x00, 0x00},                 // read without its length
      {0x2C, 0xFF, 0xFF, 0x00, 1, 2},     // write past the end
      {0x22, 28, 1, 2, 3},                // clock without all its fields
      {0x2E, 6},                          // state element without its mode
      {0x2E, 99, 0},                      // unknown state element
      {0xBA},                             // firmware request without a sub-command
      {0xBA, 0x02, 0x00},                 // firmware data without its address
      {0xBA, 0x03, 0x00},                 // CRC of one byte
      {0x06},                             // log request without a count
  };
  for (const Bytes& request : requests) EXPECT_EQ(model.Handle(request), nak(SembrikError::kBadRequest)) << int(request[0]);
  EXPECT_TRUE(model.ModeSequence().empty());
  EXPECT_FALSE(model.ClockSet());
  // An unknown command is left to the framing's acknowledgement alone.
  EXPECT_TRUE(model.Handle(Bytes{0x55}).empty());
}

TEST(DeviceModel, StateSetRecordsTheModesAndTheStateReadReportsTheLast) {
  DeviceModel model(identity(kBaseType), behaviour([&](DeviceBehaviour& b) { b.LogRecords = 3; }));
  EXPECT_EQ(model.Handle(Bytes{0x2E, 12, 5, 0, 6, 4}), kAck);
  EXPECT_EQ(model.Handle(Bytes{0x2E, 6, 0, 2, 1, 0, 3, 2, 5, 11, 0, 2}), kAck);
  EXPECT_EQ(model.ModeSequence(), (Bytes{4, 0}));
  // 73, the mode, and value C: the index of the next log record.
  EXPECT_EQ(model.Handle(Bytes{0x04}), (Replies{{0x73, 6, 0, 15, 3, 0, 0, 0}}));
  EXPECT_EQ(model.StatePacket(), (Bytes{0xB2, 6, 0, 15, 3, 0, 0, 0}));
}

TEST(DeviceModel, KeepsTheClockAsSet) {
  DeviceModel model(identity(kBaseType));
  EXPECT_EQ(model.Handle(Bytes{0x22, 28, 2, 5, 6, 45, 59, 1}), kAck);
  ASSERT_TRUE(model.ClockSet());
  EXPECT_EQ(*model.ClockSet(), (std::array<std::uint8_t, 7>{28, 2, 5, 6, 45, 59, 1}));
}

// Reads the whole log as the tasks do: one record, then its removal.
std::vector<Bytes> drainLog(DeviceModel& model, std::uint8_t command, std::uint8_t reply) {
  std::vector<Bytes> records;
  for (int guard = 0; guard < 100; ++guard) {
    const Replies answer = model.Handle(Bytes{command, 1});
    EXPECT_EQ(answer.size(), 1u);
    if (answer.size() != 1) break;
    const Bytes& packet = answer[0];
    EXPECT_EQ(packet[0], reply);
    if (packet.size() > 2) records.emplace_back(packet.begin() + 2, packet.end());
    // The more flag says whether anything is left after this reply's records.
    EXPECT_EQ(packet[1] != 0, model.LogSize() > (packet.size() > 2 ? 1u : 0u));
    if (packet.size() == 2) break;
    EXPECT_EQ(model.Handle(Bytes{command, 0x03, 1, 0}), kAck);
  }
  return records;
}

TEST(DeviceModel, BaseLogServesEveryRecordLengthUntilEmpty) {
  DeviceModel model(identity(kBaseType), behaviour([&](DeviceBehaviour& b) { b.LogRecords = 5; }));
  // 04 keeps the record; 05 (lock) changes nothing either.
  EXPECT_EQ(model.Handle(Bytes{0x06, 0x04}), kAck);
  EXPECT_EQ(model.Handle(Bytes{0x06, 0x05}), kAck);
  EXPECT_EQ(model.LogSize(), 5u);
  // The other family's log command is not this device's.
  EXPECT_TRUE(model.Handle(Bytes{0xC8, 1}).empty());

  const std::vector<Bytes> records = drainLog(model, 0x06, 0x75);
  ASSERT_EQ(records.size(), 5u);
  // Plain, with a 5-byte value, with a word, code 126, plain.
  const std::size_t lengths[] = {7, 12, 9, 10, 7};
  for (std::size_t i = 0; i < records.size(); ++i) {
    EXPECT_EQ(records[i].size(), lengths[i]) << i;
    // Hour, minute, second, day, month, year: a real time, not the "now" of a bad one.
    const TDateTime time = DecodeDeviceTime(std::span<const std::uint8_t, 6>(records[i].data() + 1, 6), kNativeBaseYear);
    EXPECT_LT(time, 45658.0) << i;  // before 2025
    EXPECT_GE(time, 45292.0) << i;  // from 2024 on
  }
  EXPECT_EQ(model.LogSize(), 0u);
}

TEST(DeviceModel, HalvaneLogAndLogPushUseElevenByteRecords) {
  DeviceModel model(identity(kHalvaneType), behaviour([&](DeviceBehaviour& b) { b.LogRecords = 3; }));
  EXPECT_TRUE(model.Handle(Bytes{0x06, 1}).empty());

  const Bytes push = model.LogPushPacket(10);
  ASSERT_EQ(push.size(), 2u + 3 * 11);
  EXPECT_EQ(push[0], 0xD0);
  EXPECT_EQ(push[1], 0);  // nothing beyond these three
  EXPECT_EQ(model.LogPushPacket(2)[1], 1);

  // A read of several records at once, then the removal of all of them.
  const Replies two = model.Handle(Bytes{0xC8, 2});
  ASSERT_EQ(two.size(), 1u);
  EXPECT_EQ(two[0].size(), 2u + 2 * 11);
  EXPECT_EQ(two[0][1], 1);
  EXPECT_EQ(Bytes(two[0].begin() + 2, two[0].end()), Bytes(push.begin() + 2, push.begin() + 2 + 22));
  const TDateTime stamp = DecodePackedStamp(std::span<const std::uint8_t, 4>(push.data() + 2 + 2, 4), kNativeBaseYear);
  EXPECT_GE(stamp, 45292.0);
  EXPECT_LT(stamp, 45658.0);

  EXPECT_EQ(model.Handle(Bytes{0xC8, 0x03, 0x09, 0x00}), kAck);  // more than it holds: all go
  EXPECT_EQ(model.Handle(Bytes{0xC8, 1}), (Replies{{0xC9, 0x00}}));
}

TEST(DeviceModel, RestartAcknowledgesThenStaysQuietForItsSilence) {
  DeviceModel model(identity(kBaseType), behaviour([&](DeviceBehaviour& b) { b.RestartSilence = std::chrono::milliseconds(500); }));
  const auto start = DeviceModel::Clock::now();
  EXPECT_EQ(model.Handle(Bytes{0xA1}, start), kAck);
  EXPECT_EQ(model.RestartCount(), 1u);
  EXPECT_TRUE(model.Restarting(start + std::chrono::milliseconds(499)));
  EXPECT_TRUE(model.Handle(Bytes{0x02}, start + std::chrono::milliseconds(499)).empty());
  EXPECT_FALSE(model.Restarting(start + std::chrono::milliseconds(500)));
  EXPECT_EQ(model.Handle(Bytes{0x02}, start + std::chrono::milliseconds(500)).size(), 1u);
}

TEST(DeviceModel, NegativeReplyGoesToTheNextRequestOnly) {
  DeviceModel model(identity(kBaseType), behaviour([&](DeviceBehaviour& b) { b.Nak = 0x0A; }));
  EXPECT_EQ(model.Handle(Bytes{0x2C, 0, 0, 0, 1}), nak(0x0A));
  EXPECT_EQ(model.ReadMemory(0), 0xFF);  // not carried out
  EXPECT_EQ(model.Handle(Bytes{0x2C, 0, 0, 0, 1}), kAck);
}

// The update's order: start, the block's header at its address, the image in
// pieces at address + header size, the CRC of the whole.
void sendFirmware(DeviceModel& model, const Bytes& block, std::uint32_t address, std::size_t header,
                  bool skipOnePiece = false) {
  auto data = [&](std::uint32_t at, std::size_t from, std::size_t n) {
    Bytes request{0xBA, 0x02, static_cast<std::uint8_t>(at), static_cast<std::uint8_t>(at >> 8),
                  static_cast<std::uint8_t>(at >> 16)};
    request.insert(request.end(), block.begin() + from, block.begin() + from + n);
    EXPECT_EQ(model.Handle(request), kAck);
  };
  EXPECT_EQ(model.Handle(Bytes{0xBA, 0x01}), kAck);
  data(address, 0, header);
  // The pieces arrive last first, which the device must not mind.
  std::vector<std::pair<std::size_t, std::size_t>> pieces;
  for (std::size_t at = header; at < block.size(); at += 100) pieces.emplace_back(at, std::min<std::size_t>(100, block.size() - at));
  for (auto it = pieces.rbegin(); it != pieces.rend(); ++it) {
    if (skipOnePiece && it == pieces.rbegin() + 1) continue;
    data(address + static_cast<std::uint32_t>(it->first), it->first, it->second);
  }
}

TEST(DeviceModel, FirmwareIsReassembledAndCheckedAgainstItsCrc) {
  const Bytes block = pattern(32 + 1000, 9);
  const std::uint16_t crc = crcOf(block);
  const Bytes good{0xBA, 0x03, static_cast<std::uint8_t>(crc), static_cast<std::uint8_t>(crc >> 8)};
  const Bytes bad{0xBA, 0x03, static_cast<std::uint8_t>(crc ^ 1), static_cast<std::uint8_t>(crc >> 8)};

  DeviceModel model(identity(kBaseType));
  sendFirmware(model, block, 0x4000, 32);
  EXPECT_EQ(model.Handle(bad), nak(SembrikError::kBadCrc));
  EXPECT_TRUE(model.FirmwareImage().empty());

  sendFirmware(model, block, 0x4000, 32, /*skipOnePiece=*/true);
  EXPECT_EQ(model.Handle(good), nak(SembrikError::kBadCrc));

  sendFirmware(model, block, 0x4000, 32);
  EXPECT_EQ(model.Handle(good), kAck);
  EXPECT_EQ(model.FirmwareImage(), block);
}

class TempFile {
public:
  TempFile() : path_(std::filesystem::temp_directory_path() / ("ivra-model-" + std::to_string(::getpid()) + ".bin")) {}
  ~TempFile() { std::filesystem::remove(path_); }
  [[nodiscard]] std::string path() const { return path_.string(); }
  [[nodiscard]] Bytes read() const {
    std::ifstream file(path_, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  }

private:
  std::filesystem::path path_;
};

Bytes addressed(std::uint8_t address, std::uint8_t sub, const Bytes& arguments) {
  Bytes request{0x91, address, 0x00, sub, 0x03, 0x7F};
  request.insert(request.end(), arguments.begin(), arguments.end());
  return request;
}

TEST(DeviceModel, BootloaderTakesOnlyItsAddressedTransferInPages) {
  TempFile out;
  DeviceIdentity device = identity(kBaseType);
  device.Bootloader = true;
  DeviceModel model(device, behaviour([&](DeviceBehaviour& b) { b.ImageFile = out.path(); }));
  constexpr std::uint8_t A = WendralBoot::kAddressCode;

  // Nothing but its own transfer requests is answered.
  EXPECT_TRUE(model.Handle(Bytes{0x02}).empty());
  EXPECT_TRUE(model.Handle(addressed(A + 1, 0x19, {})).empty());
  EXPECT_TRUE(model.Handle(addressed(A, 0x0A, {})).empty());

  const Bytes block = pattern(16 + 150, 3);
  EXPECT_EQ(model.Handle(addressed(A, 0x19, {})), kAck);
  // A piece larger than a page is refused.
  Bytes tooLong{0x00, 0x10, 0x00};
  tooLong.insert(tooLong.end(), 65, 0);
  EXPECT_EQ(model.Handle(addressed(A, 0x1A, tooLong)), nak(SembrikError::kBadRequest));
  for (std::size_t at = 0; at < block.size();) {
    const std::size_t n = at == 0 ? 16 : std::min<std::size_t>(64, block.size() - at);
    const std::uint32_t offset = 0x1000 + static_cast<std::uint32_t>(at);
    Bytes arguments{static_cast<std::uint8_t>(offset), static_cast<std::uint8_t>(offset >> 8),
                    static_cast<std::uint8_t>(offset >> 16)};
    arguments.insert(arguments.end(), block.begin() + at, block.begin() + at + n);
    EXPECT_EQ(model.Handle(addressed(A, 0x1A, arguments)), kAck);
    at += n;
  }
  const std::uint16_t crc = crcOf(block);
  EXPECT_EQ(model.Handle(addressed(A, 0x1B, {static_cast<std::uint8_t>(crc), static_cast<std::uint8_t>(crc >> 8)})), kAck);
  EXPECT_EQ(model.FirmwareImage(), block);
  EXPECT_EQ(out.read(), block);
}

} // namespace
} // namespace Ivra::Simulator
