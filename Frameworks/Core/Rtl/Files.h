// Files: the profile folder, a reader that streams a file through two
// page-aligned buffers on a worker thread, and an MD5 of a whole file made on
// a worker of its own through such a reader.
//
// The reader's worker does the file operations; every chunk is handed to the
// owner thread (the thread that made the reader) and comes back when the
// owner's OnChunk returns, so that the worker reads the next chunk into one
// buffer while the owner works on the other. Nothing is copied: a chunk is the
// read buffer itself. A read's completion is a call the worker queues to its
// own loop, so it runs on a later turn, never inside the read's start.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "Frameworks/Core/Rtl/Delegates.h"
#include "Frameworks/Core/Rtl/Hashes.h"
#include "Frameworks/Core/Rtl/Threads.h"

namespace Ivra {

// The folder for the program's per-user state (the log, caches below it):
// $XDG_STATE_HOME, else ~/.local/state. Raises the operating system's error
// when there is no home folder to fall back on.
[[nodiscard]] std::string GetAllUsersProfileDir();
// The same; false (with errno set) instead of raising.
bool TryGetAllUsersProfileDir(std::string& folder);

class TIvcFileReader : public TIvcThreadAlertable {
  IVRA_CLASS(TIvcFileReader)

  struct TChunk {
    std::byte* Buffer = nullptr;  // page-aligned, ChunkSize bytes
    bool InFlight = false;        // being read or held by the owner (worker's view)
    TChunk* Other = nullptr;
    TIvcFileReader* Reader = nullptr;
    std::size_t Length = 0;  // bytes of the chunk

    [[nodiscard]] std::span<const std::byte> Bytes() const noexcept { return {Buffer, Length}; }
  };

  using TOnChunk = Delegate<void(const TChunk& chunk)>;
  using TOnDone = Delegate<void()>;

  // Stops the worker before the object goes; handlers queued to the owner do
  // nothing from then on.
  struct Destroyer {
    void operator()(TIvcFileReader* reader) const;
  };
  using TPtr = std::unique_ptr<TIvcFileReader, Destroyer>;

  // Worker started, buffers of PageCount pages each allocated (a failure raises).
  [[nodiscard]] static TPtr Make(std::size_t pageCount);

  ~TIvcFileReader() override;

  // Owner thread only; no file in progress, OnChunk and OnDone set (asserted).
  void Start(const std::string& fileName);

  // Owner's view.
  [[nodiscard]] bool InProgress() const noexcept { return !fileName_.empty(); }
  [[nodiscard]] const std::string& FileName() const noexcept { return fileName_; }
  [[nodiscard]] int ErrorCode() const noexcept { return errorCode_; }
  [[nodiscard]] std::size_t ChunkSize() const noexcept { return chunkSize_; }

  TOnChunk OnChunk;
  TOnDone OnDone;

protected:
  explicit TIvcFileReader(std::size_t pageCount);
  // Worker: cancels the file in progress, then ends the worker.
  void Terminate() override;

private:
  // Worker side.
  void open(const std::string& fileName);
  void read(TChunk& chunk);
  void completed(TChunk& chunk, std::ptrdiff_t bytes, int error);
  void chunkReturned(TChunk& chunk);
  void fail(int code, std::string_view call);
  void closeFile() noexcept;
  void handToOwner(std::unique_ptr<QueuedCall> call);
  void queueToSelf(std::unique_ptr<QueuedCall> call);
  // Owner side.
  void deliver(TChunk& chunk, bool last);
  void finish(int errorCode);

  TChunk chunkA_;
  TChunk chunkB_;
  std::size_t chunkSize_ = 0;
  std::size_t pageSize_ = 0;
  void* memory_ = nullptr;  // both buffers, one mapping
  int fd_ = -1;
  std::uint64_t position_ = 0;
  std::uint64_t remaining_ = 0;
  bool readPending_ = false;
  // Worker: moves on at every cancel and failure, so that a completion
  // queued before it does nothing.
  std::uint64_t generation_ = 0;
  // Owner side.
  std::string fileName_;
  int errorCode_ = 0;
  bool closing_ = false;
  const bool ownerIsMain_;
};

class TIvcFileHashMd5 : public TIvcThreadAlertable {
  IVRA_CLASS(TIvcFileHashMd5)

  using TOnDone = Delegate<void()>;

  struct Destroyer {
    void operator()(TIvcFileHashMd5* hasher) const;
  };
  using TPtr = std::unique_ptr<TIvcFileHashMd5, Destroyer>;

  // Starts the worker, which makes the reader (PageCount pages per buffer).
  [[nodiscard]] static TPtr Make(std::size_t pageCount);

  ~TIvcFileHashMd5() override;

  // Owner thread only, not while a file is in progress (asserted).
  void SetOnDone(TOnDone onDone);
  // Owner thread only; no file in progress and OnDone set (asserted).
  void Start(const std::string& fileName);

  // Owner's view, valid in OnDone: ErrorCode 0 and the digest of the whole
  // file, or the operating system's error.
  [[nodiscard]] bool InProgress() const noexcept { return !fileName_.empty(); }
  [[nodiscard]] const std::string& FileName() const noexcept { return fileName_; }
  [[nodiscard]] int ErrorCode() const noexcept { return errorCode_; }
  [[nodiscard]] const TIvcMd5Digest& Digest() const noexcept { return digest_; }
  [[nodiscard]] std::uint64_t Total() const noexcept { return total_; }

protected:
  explicit TIvcFileHashMd5(std::size_t pageCount);
  void OnStart() override;
  // Worker: frees the reader there, then ends.
  void Terminate() override;

private:
  // Worker side (the reader's owner).
  void startReader(const std::string& fileName);
  void chunk(const TIvcFileReader::TChunk& chunk);
  void readerDone();
  void handToOwnerFailed();
  void post(std::unique_ptr<QueuedCall> call);
  // Owner side.
  void finish(int errorCode, const TIvcMd5Digest& digest, std::uint64_t total);

  std::size_t pageCount_;
  TIvcFileReader::TPtr reader_;  // made and freed in the worker
  TIvcMd5State state_{};
  // Bytes left after the last whole 64-byte block; only a file's last chunk leaves any.
  std::array<std::byte, 64> leftOver_{};
  std::size_t leftOverCount_ = 0;
  std::uint64_t hashed_ = 0;  // worker's count
  // Owner side.
  std::string fileName_;
  int errorCode_ = 0;
  TIvcMd5Digest digest_{};
  std::uint64_t total_ = 0;
  TOnDone onDone_;
  bool closing_ = false;
  const bool ownerIsMain_;
};

} // namespace Ivra
