// The bootloader update over a pseudo-terminal against a bootloader that
// answers at once, and the same data requests written bare to the same line
// (one write, one read of the answer each), in one run: what the engine adds
// to a transfer is the difference.
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string_view>
#include <vector>

#include <benchmark/benchmark.h>

#include "Frameworks/Core/Rtl/Synchronization.h"
#include "Frameworks/Hardware/Application/IO/Bootloader.h"
#include "Frameworks/Hardware/Native/Conventional/Management/Firmware.h"
#include "Frameworks/Hardware/Native/Sembrik/Management/Codes.h"
#include "Hardware/Application/PtyBootloader.h"
#include "Hardware/Native/FirmwareFiles.h"

namespace {

using namespace Ivra;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kImageSize = 64 * 1024;
constexpr std::size_t kPage = TIvhCaBootloaderFirmwareUpdate::kPageSize;
constexpr std::uint32_t kAddress = 0x10000;

// The update calls report through a pointer to this object, so it must stay alive until EndAll has
// run. Calls without the 0x10 bit are ignored, and success needs the flags to equal
// kReportSucceeded exactly.
struct EndSeen {
  bool ended = false;
  bool succeeded = false;
  void report(std::uint8_t flags, std::int32_t, std::string_view) {
    if (!(flags & 0x10)) return;
    ended = true;
    succeeded = flags == TIvhCaBootloaderFirmwareUpdate::kReportSucceeded;
  }
};

// Seconds from creating the update to the end of the wait, or -1 on failure. Starting the device
// falls outside the measurement, EndAll as well.
double engineTransfer(const TIvhNativeMdFirmware& firmware) {
  testing_support::PtyBootloader device;
  EndSeen end;
  const auto start = Clock::now();
  TIvhCaBootloaderFirmwareUpdate::Create(1, device.Path(), 115200, 0, firmware, 0, std::chrono::seconds(5),
                                         TIvhCaBootloaderFirmwareUpdate::TReport::bind<&EndSeen::report>(&end));
  // A failed update also sets ended and so stops the wait, which is why succeeded is tested
  // separately.
  const bool succeeded = runLoopUntil([&] { return end.ended; }, 120'000) && end.succeeded;
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  // Nothing of the update outlives its bootloader.
  TIvhCaBootloaderFirmwareUpdate::EndAll();
  return succeeded ? seconds : -1;
}

// Reads one T5B packet (whatever its payload); false on a time-out.
bool readAnswer(int fd) {
  std::uint8_t buffer[64];
  std::size_t have = 0, need = 7;
  while (have < need) {
    pollfd p{fd, POLLIN, 0};
    // The 1000 ms apply to each wait for more bytes and start anew after every partial read.
    if (::poll(&p, 1, 1000) <= 0) return false;
    const ssize_t n = ::read(fd, buffer + have, need - have);
    if (n <= 0) continue;
    have += static_cast<std::size_t>(n);
    // The total is known once 7 bytes are in: with 4 in buffer[5], need becomes 7 + 4 + 1 = 12.
    // Asking only for the missing bytes leaves anything after this packet in the line.
    if (have >= 7) need = 7 + buffer[5] + 1;
  }
  return true;
}

double bareTransfer(const std::vector<std::uint8_t>& image) {
  testing_support::PtyBootloader device;
  const int fd = ::open(device.Path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return -1;
  // Without raw mode the terminal layer would echo, translate or hold back bytes of the binary
  // packets.
  termios raw{};
  ::tcgetattr(fd, &raw);
  ::cfmakeraw(&raw);
  ::tcsetattr(fd, TCSANOW, &raw);
  std::vector<std::uint8_t> payload, framed(kT53MaxPayload + 8);
  const auto start = Clock::now();
  bool ok = true;
  for (std::size_t at = 0; at < image.size() && ok; at += kPage) {
    const std::uint32_t offset = kAddress + static_cast<std::uint32_t>(at);
    // The offset goes out as three bytes, lowest first: 0x10000 becomes 0x00, 0x00, 0x01. The
    // assignment also drops the previous page's data.
    payload = {SembrikCode::kAddressed, WendralBoot::kAddressCode, 0x00, WendralBoot::kData, 0x00, WendralBoot::kMarker, static_cast<std::uint8_t>(offset),
               static_cast<std::uint8_t>(offset >> 8), static_cast<std::uint8_t>(offset >> 16)};
    // The min keeps a last page shorter than kPage within the image.
    payload.insert(payload.end(), image.begin() + static_cast<std::ptrdiff_t>(at),
                   image.begin() + static_cast<std::ptrdiff_t>(std::min(at + kPage, image.size())));
    const std::size_t length = EncodeT53Packet(kT5BMarker, 1, payload, framed.data());
    // A short write counts as failure, and the next page waits for this answer, so one request at
    // most is outstanding.
    ok = ::write(fd, framed.data(), length) == static_cast<ssize_t>(length) && readAnswer(fd);
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  ::close(fd);
  return ok ? seconds : -1;
}

void BootloaderTransferOverPtyAgainstBareWrites(benchmark::State& state) {
  TIvcMainThread::Instance().UseCoreLoop();
  const auto data = testing_support::bytePattern(32 + kImageSize, 5);
  const auto file = testing_support::firmwareVersion2({testing_support::firmwareBlock(2, kAddress, data)});
  const TIvhNativeMdFirmware firmware(file.data(), file.size());
  // The bare requests carry only the 64 KiB after the block's first 32 bytes.
  const std::vector<std::uint8_t> image(data.begin() + 32, data.end());
  double engine = 0, bare = 0;
  for (auto _ : state) {
    const double e = engineTransfer(firmware);
    const double b = bareTransfer(image);
    if (e < 0 || b < 0) {
      state.SkipWithError("a transfer did not finish");
      // Leaving here also skips the counters, whose divisors could still be zero.
      return;
    }
    state.SetIterationTime(e + b);
    engine += e;
    bare += b;
  }
  const auto runs = static_cast<double>(state.iterations());
  state.counters["engine_bytes_per_s"] = static_cast<double>(kImageSize) * runs / engine;
  state.counters["bare_bytes_per_s"] = static_cast<double>(kImageSize) * runs / bare;
  // The engine's extra time as a part of its own total, not of the bare time: 2.0 s against 1.5 s
  // gives 25.
  state.counters["engine_share_percent"] = 100.0 * (engine - bare) / engine;
}
BENCHMARK(BootloaderTransferOverPtyAgainstBareWrites)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

} // namespace
