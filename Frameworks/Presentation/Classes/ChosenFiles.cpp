#include "Frameworks/Presentation/Classes/ChosenFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "Frameworks/Core/Rtl/Descriptor.h"
#include "Frameworks/Core/Rtl/Files.h"

namespace Ivra {
namespace {

// Pages per buffer of the worker's reader: two of 256 KiB on the usual page.
constexpr std::size_t kReaderPages = 64;

[[noreturn]] void refuse(const std::string& fileName, std::string_view why) {
  throw EIvpChosenFile(fmt::format("Cannot open {}: {}", fileName, why));
}

[[noreturn]] void refuseError(const std::string& fileName, int error) {
  throw EIvpChosenFile(fmt::format("Cannot read {}: {}", fileName, std::system_category().message(error)));
}

constexpr std::uint64_t kLimitMiB = kIvpChosenFileSizeLimit / (1024 * 1024);

// The size when it is known; a file that grew while it was read has none.
[[noreturn]] void refuseSize(const std::string& fileName, std::optional<std::uint64_t> size = std::nullopt) {
  if (!size) refuse(fileName, fmt::format("it is larger than the {} MiB of the largest file this program opens", kLimitMiB));
  refuse(fileName, fmt::format("it holds {:.1f} MiB, more than the {} MiB of the largest file this program opens",
                               static_cast<double>(*size) / (1024 * 1024), kLimitMiB));
}

// Opened without waiting: a pipe opened for reading waits for a writer
// unless told not to, and a terminal must not become ours.
TIvcDescriptor openChecked(const std::string& fileName, std::uint64_t& size) {
  TIvcDescriptor fd(::open(fileName.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (fd.get() < 0) refuseError(fileName, errno);
  struct stat status {};
  if (::fstat(fd.get(), &status) != 0) refuseError(fileName, errno);
  if (S_ISDIR(status.st_mode)) refuse(fileName, "it is a folder");
  if (S_ISFIFO(status.st_mode)) refuse(fileName, "it is a pipe, not a file");
  if (S_ISCHR(status.st_mode) || S_ISBLK(status.st_mode)) refuse(fileName, "it is a device, not a file");
  if (!S_ISREG(status.st_mode)) refuse(fileName, "it is not a file");
  size = static_cast<std::uint64_t>(status.st_size);
  if (size > kIvpChosenFileSizeLimit) refuseSize(fileName, size);
  return fd;
}

} // namespace

std::uint64_t CheckChosenFile(const std::string& fileName) {
  std::uint64_t size = 0;
  openChecked(fileName, size);
  return size;
}

TIvcByteDynArray ReadChosenFile(const std::string& fileName) {
  std::uint64_t size = 0;
  const TIvcDescriptor fd = openChecked(fileName, size);
  // Read to the end, not to the size seen: a file that grew past the limit
  // meanwhile is refused all the same.
  TIvcByteDynArray data(static_cast<std::size_t>(size) + 1);
  std::size_t have = 0;
  for (;;) {
    if (have == data.size()) {
      if (data.size() > kIvpChosenFileSizeLimit) refuseSize(fileName);
      data.resize(std::min<std::size_t>(data.size() * 2, kIvpChosenFileSizeLimit + 1));
    }
    const ssize_t n = ::read(fd.get(), data.data() + have, data.size() - have);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) refuseError(fileName, errno);
    if (n == 0) break;
    have += static_cast<std::size_t>(n);
  }
  data.resize(have);
  return data;
}

// --- read on a worker ---

class TIvpChosenFileRead::Reading {
public:
  Reading(const std::string& fileName, std::uint64_t size, TOnDone onDone)
      : fileName_(fileName), onDone_(std::move(onDone)), reader_(TIvcFileReader::Make(kReaderPages)) {
    data_.reserve(static_cast<std::size_t>(size));
    reader_->OnChunk = TIvcFileReader::TOnChunk::bind<&Reading::chunk>(this);
    reader_->OnDone = TIvcFileReader::TOnDone::bind<&Reading::done>(this);
    reader_->Start(fileName);
  }

private:
  void chunk(const TIvcFileReader::TChunk& chunk) {
    // A file that grew past the limit since it was checked is not kept.
    if (tooLarge_ || data_.size() + chunk.Length > kIvpChosenFileSizeLimit) {
      tooLarge_ = true;
      return;
    }
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(chunk.Buffer);
    data_.insert(data_.end(), bytes, bytes + chunk.Length);
  }

  void done() {
    std::string failure;
    try {
      if (const int error = reader_->ErrorCode()) refuseError(fileName_, error);
      if (tooLarge_) refuseSize(fileName_);
    } catch (const EIvpChosenFile& e) {
      failure = e.what();
      data_.clear();
    }
    // Taken out first: the handler may free this reading.
    const TOnDone onDone = std::move(onDone_);
    onDone(std::move(data_), failure);
  }

  std::string fileName_;
  TOnDone onDone_;
  TIvcByteDynArray data_;
  bool tooLarge_ = false;
  TIvcFileReader::TPtr reader_;
};

TIvpChosenFileRead::TIvpChosenFileRead(const std::string& fileName, TOnDone onDone)
    : reading_(std::make_unique<Reading>(fileName, CheckChosenFile(fileName), std::move(onDone))) {}

TIvpChosenFileRead::~TIvpChosenFileRead() = default;

} // namespace Ivra
