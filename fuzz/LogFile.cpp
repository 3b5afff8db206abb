// The log opening an existing file: it walks the sections a run left (closed
// ones by their stored length), repairs one left open by a crash up to its
// last intact record, converts an older header, and puts this run's section
// behind them. Whatever the file held, opening must end, leave the log
// working, grow the file by no more than this run writes, and close this
// run's section as the file's last.
//
// Input: a mode byte; even: the file's bytes follow as they are. Odd: the
// file is laid out by the harness (which computes the CRCs the fuzzer cannot)
// from pieces until the input ends, each a kind byte (modulo 4) and its
// operands:
//   0  a closed section: the stored-length choice (odd: 8 bytes follow, else
//      the records' true length), the CRC choice (odd: right), the records
//   1  a section left open: the records, then a 16-bit count of zero bytes
//   2  raw bytes: a 16-bit length and the bytes
//   3  an older 64-byte header (with 36 bytes to fill its 100): the stored
//      length choice as in 0, then a 16-bit count of bytes behind it
// Records: a count byte (modulo 8), then each: a type, the stored-length
// choice (odd: 4 bytes follow), the CRC choice (odd: right), a 16-bit length
// and the data.
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <filesystem>
#include <string>
#include <vector>

#include "Frameworks/Core/Rtl/ByteOrder.h"
#include "Frameworks/Core/Rtl/Hashes.h"
#include "Frameworks/Core/Rtl/Log.h"
#include "Frameworks/Core/Rtl/Synchronization.h"
#include "fuzz/Support/Input.h"
#include "fuzz/Support/Process.h"

using namespace Ivra;
using namespace Ivra::fuzzing;

namespace {

constexpr std::uint32_t kSectionMagic = 0xE91687A3;
constexpr std::uint32_t kOlderMagic = 0x95A27D6E;
constexpr std::size_t kHeaderSize = 100;
constexpr std::size_t kRecordHeaderSize = 9;
// What this run adds: its header and one short warning, with room to spare.
constexpr std::uint64_t kRunBytes = 64 * 1024;

using Bytes = std::vector<std::uint8_t>;

std::uint32_t crc32(const std::uint8_t* data, std::size_t length) {
  return TIvcHashCrc32::Default().Compute(data, length);
}

Bytes records(FuzzInput& in) {
  Bytes out;
  for (int count = in.Byte() % 8; count > 0 && !in.Empty(); --count) {
    const std::uint8_t type = in.Byte();
    const bool storedGiven = in.Flag();
    const std::uint32_t stored = storedGiven ? in.Le32() : 0;
    const bool crcRight = in.Flag();
    const auto data = in.Counted16();
    std::uint8_t header[kRecordHeaderSize] = {type};
    storeLe32(header + 1, storedGiven ? stored : static_cast<std::uint32_t>(data.size()));
    storeLe32(header + 5, crcRight ? crc32(header, 5) : ~crc32(header, 5));
    out.insert(out.end(), header, header + kRecordHeaderSize);
    out.insert(out.end(), data.begin(), data.end());
  }
  return out;
}

Bytes sectionHeader() {
  Bytes header(kHeaderSize, 0);
  storeLe32(header.data(), kSectionMagic);
  storeLe64(header.data() + 28, 1'000'000'000);
  return header;
}

Bytes layOut(FuzzInput& in) {
  Bytes file;
  while (!in.Empty()) {
    switch (in.Byte() % 4) {
      case 0: {
        const bool storedGiven = in.Flag();
        const std::uint64_t stored = storedGiven ? in.Le64() : 0;
        const bool crcRight = in.Flag();
        const Bytes body = records(in);
        Bytes header = sectionHeader();
        storeLe64(header.data() + 80, 1);
        storeLe64(header.data() + 88, storedGiven ? stored : body.size());
        storeLe32(header.data() + 96, crcRight ? crc32(header.data(), 96) : ~crc32(header.data(), 96));
        file.insert(file.end(), header.begin(), header.end());
        file.insert(file.end(), body.begin(), body.end());
        break;
      }
      case 1: {
        const Bytes header = sectionHeader();
        const Bytes body = records(in);
        file.insert(file.end(), header.begin(), header.end());
        file.insert(file.end(), body.begin(), body.end());
        file.resize(file.size() + in.Le16());
        break;
      }
      case 2: {
        const auto raw = in.Counted16();
        file.insert(file.end(), raw.begin(), raw.end());
        break;
      }
      default: {
        const bool storedGiven = in.Flag();
        const std::uint64_t stored = storedGiven ? in.Le64() : 0;
        const std::size_t behind = in.Le16();
        Bytes header(kHeaderSize, 0);
        storeLe32(header.data(), kOlderMagic);
        storeLe64(header.data() + 48, storedGiven ? stored : behind);
        storeLe32(header.data() + 4, crc32(header.data() + 8, 56));
        file.insert(file.end(), header.begin(), header.end());
        file.resize(file.size() + behind);
        break;
      }
    }
  }
  return file;
}

// This run's section: closed (its CRC right), the last in the file, reaching
// its end exactly, and holding a record.
bool lastSectionIsThisRun(const Bytes& file) {
  if (file.size() < kHeaderSize + kRecordHeaderSize) return false;
  for (std::size_t at = file.size() - kHeaderSize - kRecordHeaderSize + 1; at-- > 0;) {
    const std::uint8_t* header = file.data() + at;
    if (loadLe32(header) != kSectionMagic || loadLe32(header + 96) != crc32(header, 96)) continue;
    const std::uint64_t length = loadLe64(header + 88);
    if (length >= kRecordHeaderSize && length == file.size() - at - kHeaderSize) return true;
  }
  return false;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  UsePrivateFolders();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInput in(data, size);
  Bytes contents;
  if (in.Flag()) {
    contents = layOut(in);
  } else {
    const auto raw = in.Rest();
    contents.assign(raw.begin(), raw.end());
  }
  const std::string folder = TIvcLog::Folder();
  const std::string path = folder + "/" + TIvcLog::ExecutableName() + ".ivl";
  std::filesystem::create_directories(folder);
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(contents.data()), static_cast<std::streamsize>(contents.size()));
    Check(out.good(), "cannot write the log file");
  }

  TIvcLog& log = TIvcLog::Instance();
  Check(log.FileName() == path && log.LastError() == 0, "the log is off after opening an existing file");
  log.WriteWarning("fuzz");
  Check(log.LastError() == 0, "the log is off after its first record");
  TIvcSingletonManager::ReleaseAll();

  struct stat st;
  Check(::stat(path.c_str(), &st) == 0, "the log file is gone");
  Check(static_cast<std::uint64_t>(st.st_size) <= contents.size() + kRunBytes,
        "opening the log grew the file by far more than the run wrote");
  Bytes file(static_cast<std::size_t>(st.st_size));
  std::ifstream back(path, std::ios::binary);
  back.read(reinterpret_cast<char*>(file.data()), static_cast<std::streamsize>(file.size()));
  Check(lastSectionIsThisRun(file), "this run's section is not the file's last, closed one");
  std::filesystem::remove(path);
  return 0;
}
