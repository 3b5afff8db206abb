#include "Frameworks/Core/Rtl/Files.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "Frameworks/Core/Rtl/Exceptions.h"
#include "Frameworks/Core/Rtl/FailureReports.h"
#include "Frameworks/Core/Rtl/Paths.h"
#include "Frameworks/Core/Rtl/ThreadIds.h"

namespace Ivra {
namespace {
constexpr std::string_view ivraModule = "Ivra.Core.Rtl.Files";

std::size_t systemPageSize() {
  const long size = ::sysconf(_SC_PAGESIZE);
  return size > 0 ? static_cast<std::size_t>(size) : 4096;
}

// Unbuffered reads keep a large file out of the page cache; file systems
// that refuse O_DIRECT (tmpfs among them) are read through the cache. Only
// regular files are read, and nothing waits to find out: a pipe without a
// writer would hold the worker in its open for ever.
int openForReading(const std::string& fileName) {
  const int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  int fd = ::open(fileName.c_str(), flags | O_DIRECT);
  if (fd < 0 && errno == EINVAL) fd = ::open(fileName.c_str(), flags);
  if (fd >= 0) ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  return fd;
}

} // namespace

std::string GetAllUsersProfileDir() {
  std::string folder;
  if (!TryGetAllUsersProfileDir(folder)) raiseLastOsError("GetAllUsersProfileDir");
  return folder;
}

bool TryGetAllUsersProfileDir(std::string& folder) {
  // Per user, not per machine: what lives there (logs, cached native code)
  // must not be writable by other users.
  folder = userFolder(UserFolder::State);
  return true;
}

// --- reader ---

IVRA_DEFINE_CLASS(TIvcFileReader, TIvcThreadAlertable, "Ivra.Core.Rtl.Files");

void TIvcFileReader::Destroyer::operator()(TIvcFileReader* reader) const {
  // Set in the owner before the stop, so that chunks and the end the worker
  // queued meanwhile reach nobody while the stop drains them.
  reader->closing_ = true;
  reader->BeforeDestruction();
  delete reader;
}

TIvcFileReader::TPtr TIvcFileReader::Make(std::size_t pageCount) {
  TPtr reader(new TIvcFileReader(pageCount));
  reader->Create();
  return reader;
}

TIvcFileReader::TIvcFileReader(std::size_t pageCount) : pageSize_(systemPageSize()), ownerIsMain_(isMainThread()) {
  IVC_ASSERT(pageCount > 0);
  chunkSize_ = pageCount * pageSize_;
  memory_ = ::mmap(nullptr, 2 * chunkSize_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory_ == MAP_FAILED) {
    memory_ = nullptr;
    raiseLastOsError("VirtualAlloc");
  }
  auto* bytes = static_cast<std::byte*>(memory_);
  chunkA_ = {bytes, false, &chunkB_, this, 0};
  chunkB_ = {bytes + chunkSize_, false, &chunkA_, this, 0};
}

TIvcFileReader::~TIvcFileReader() {
  closeFile();
  if (memory_ && ::munmap(memory_, 2 * chunkSize_) != 0) logOsErrorCode(errno, "VirtualFree");
}

void TIvcFileReader::Start(const std::string& fileName) {
  IVC_ASSERT(currentThreadId() == OwnerThreadId());
  IVC_ASSERT(!InProgress());
  IVC_ASSERT(!fileName.empty());
  IVC_ASSERT(OnChunk && OnDone);
  errorCode_ = 0;
  fileName_ = fileName;
  PostToThread(makeQueuedCall([this, fileName] { open(fileName); }));
}

void TIvcFileReader::Terminate() {
  // A completion already queued belongs to the old generation and does nothing.
  ++generation_;
  readPending_ = false;
  closeFile();
  TIvcThreadAlertable::Terminate();
}

void TIvcFileReader::open(const std::string& fileName) {
  fd_ = openForReading(fileName);
  if (fd_ < 0) return fail(errno, "open");
  struct stat st;
  if (::fstat(fd_, &st) != 0) return fail(errno, "fstat");
  if (!S_ISREG(st.st_mode)) return fail(EINVAL, "open");
  remaining_ = static_cast<std::uint64_t>(st.st_size);
  position_ = 0;
  readPending_ = false;
  read(chunkA_);
}

void TIvcFileReader::read(TChunk& chunk) {
  // Unbuffered reads take whole pages; the result tells the bytes there were.
  const std::uint64_t wanted = std::min<std::uint64_t>(chunkSize_, remaining_);
  const std::size_t length = static_cast<std::size_t>((wanted + pageSize_ - 1) / pageSize_ * pageSize_);
  chunk.InFlight = true;
  ssize_t bytes;
  do {
    bytes = ::pread(fd_, chunk.Buffer, length, static_cast<off_t>(position_));
  } while (bytes < 0 && errno == EINTR);
  const int error = bytes < 0 ? errno : 0;
  const std::uint64_t generation = generation_;
  queueToSelf(makeQueuedCall([this, &chunk, bytes, error, generation] {
    if (generation == generation_) completed(chunk, bytes, error);
  }));
}

void TIvcFileReader::completed(TChunk& chunk, std::ptrdiff_t bytes, int error) {
  if (fd_ < 0) return;
  if (error != 0) {
    chunk.InFlight = false;
    return fail(error, "pread");
  }
  const std::uint64_t expected = std::min<std::uint64_t>(chunkSize_, remaining_);
  if (static_cast<std::uint64_t>(bytes) < expected) {
    // The file became shorter while it was read: what was read is no longer
    // the file, so no caller may take it for the whole.
    chunk.InFlight = false;
    return fail(EIO, "pread");
  }
  // A file that grew is read to the size it had when opened.
  chunk.Length = static_cast<std::size_t>(expected);
  remaining_ -= expected;
  position_ += expected;
  const bool last = remaining_ == 0;
  handToOwner(makeQueuedCall([this, &chunk, last] { deliver(chunk, last); }));
  if (last) return closeFile();
  if (chunk.Other->InFlight)
    readPending_ = true;
  else
    read(*chunk.Other);
}

void TIvcFileReader::chunkReturned(TChunk& chunk) {
  chunk.InFlight = false;
  if (!readPending_ || fd_ < 0) return;
  readPending_ = false;
  read(chunk);
}

void TIvcFileReader::fail(int code, std::string_view call) {
  ++generation_;
  logOsErrorCode(code, call);
  closeFile();
  readPending_ = false;
  handToOwner(makeQueuedCall([this, code] { finish(code); }));
}

void TIvcFileReader::closeFile() noexcept {
  if (fd_ >= 0) closeDescriptor(fd_);
}

void TIvcFileReader::handToOwner(std::unique_ptr<QueuedCall> call) {
  if (ownerIsMain_)
    PostToMainThread(std::move(call));
  else
    PostToOwner(std::move(call));
}

void TIvcFileReader::queueToSelf(std::unique_ptr<QueuedCall> call) {
  // The thread's calls to itself run on the loop's next turn.
  ThreadLoop::current().post(std::move(call));
}

void TIvcFileReader::deliver(TChunk& chunk, bool last) {
  if (closing_) return;
  try {
    OnChunk(chunk);
  } catch (...) {
    // The chunk must come back whatever the consumer did, or the reader stalls.
    logCaughtException();
  }
  QueueApc(makeQueuedCall([this, &chunk] { chunkReturned(chunk); }), WorkerThreadHandle(), false);
  if (last) finish(0);
}

void TIvcFileReader::finish(int errorCode) {
  if (closing_) return;
  errorCode_ = errorCode;
  fileName_.clear();
  OnDone();
}

// --- MD5 of a file ---

IVRA_DEFINE_CLASS(TIvcFileHashMd5, TIvcThreadAlertable, "Ivra.Core.Rtl.Files");

void TIvcFileHashMd5::Destroyer::operator()(TIvcFileHashMd5* hasher) const {
  hasher->closing_ = true;
  hasher->BeforeDestruction();
  delete hasher;
}

TIvcFileHashMd5::TPtr TIvcFileHashMd5::Make(std::size_t pageCount) {
  TPtr hasher(new TIvcFileHashMd5(pageCount));
  hasher->Create();
  return hasher;
}

TIvcFileHashMd5::TIvcFileHashMd5(std::size_t pageCount) : pageCount_(pageCount), ownerIsMain_(isMainThread()) { IVC_ASSERT(pageCount > 0); }

TIvcFileHashMd5::~TIvcFileHashMd5() = default;

void TIvcFileHashMd5::OnStart() {
  // Made here, so that its chunks come to this worker, not to our owner.
  try {
    reader_ = TIvcFileReader::Make(pageCount_);
  } catch (...) {
    // Logged where raised; every Start then ends with an error.
    logCaughtException();
    return;
  }
  reader_->OnChunk = TIvcFileReader::TOnChunk::bind<&TIvcFileHashMd5::chunk>(this);
  reader_->OnDone = TIvcFileReader::TOnDone::bind<&TIvcFileHashMd5::readerDone>(this);
}

void TIvcFileHashMd5::Terminate() {
  reader_.reset();
  TIvcThreadAlertable::Terminate();
}

void TIvcFileHashMd5::SetOnDone(TOnDone onDone) {
  IVC_ASSERT(currentThreadId() == OwnerThreadId());
  IVC_ASSERT(!InProgress());
  onDone_ = onDone;
}

void TIvcFileHashMd5::Start(const std::string& fileName) {
  IVC_ASSERT(currentThreadId() == OwnerThreadId());
  IVC_ASSERT(!InProgress());
  IVC_ASSERT(!fileName.empty());
  IVC_ASSERT(onDone_);
  errorCode_ = 0;
  total_ = 0;
  digest_ = {};
  fileName_ = fileName;
  PostToThread(makeQueuedCall([this, fileName] { startReader(fileName); }));
}

void TIvcFileHashMd5::startReader(const std::string& fileName) {
  Md5Init(state_);
  leftOverCount_ = 0;
  hashed_ = 0;
  if (!reader_) {
    // The worker could not make its reader: nothing can be read.
    handToOwnerFailed();
    return;
  }
  reader_->Start(fileName);
}

void TIvcFileHashMd5::handToOwnerFailed() {
  post(makeQueuedCall([this] { finish(ENOMEM, {}, 0); }));
}

void TIvcFileHashMd5::post(std::unique_ptr<QueuedCall> call) {
  if (ownerIsMain_)
    PostToMainThread(std::move(call));
  else
    PostToOwner(std::move(call));
}

void TIvcFileHashMd5::chunk(const TIvcFileReader::TChunk& chunk) {
  const std::byte* p = chunk.Buffer;
  std::size_t count = chunk.Length;
  Md5Update(state_, p, count);
  // Chunks are whole pages, so only the last one leaves bytes over; they are
  // copied because the buffer goes back to the reader.
  std::memcpy(leftOver_.data(), p, count);
  leftOverCount_ = count;
  hashed_ += chunk.Length;
}

void TIvcFileHashMd5::readerDone() {
  const int code = reader_->ErrorCode();
  TIvcMd5Digest digest{};
  if (code == 0) {
    const std::byte* p = leftOver_.data();
    digest = Md5Final(state_, p, leftOverCount_, static_cast<std::int64_t>(hashed_));
  }
  const std::uint64_t total = hashed_;
  post(makeQueuedCall([this, code, digest, total] { finish(code, digest, total); }));
}

void TIvcFileHashMd5::finish(int errorCode, const TIvcMd5Digest& digest, std::uint64_t total) {
  if (closing_) return;
  errorCode_ = errorCode;
  digest_ = digest;
  total_ = total;
  fileName_.clear();
  onDone_();
}

} // namespace Ivra
