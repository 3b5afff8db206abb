#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Frameworks/Core/Rtl/Files.h"
#include "Frameworks/Core/Rtl/MainThread.h"
#include "Frameworks/Core/Rtl/Singletons.h"
#include "Frameworks/Core/Rtl/ThreadIds.h"
#include "Frameworks/Core/Rtl/ThreadLoop.h"

namespace Ivra {
namespace {

namespace fs = std::filesystem;
constexpr int kTimeoutMs = 10000;

std::vector<std::byte> randomBytes(std::size_t count, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<std::byte> bytes(count);
  for (auto& b : bytes) b = static_cast<std::byte>(random());
  return bytes;
}

class Files : public testing::Test {
protected:
  void SetUp() override {
    TIvcMainThread::Instance().UseCoreLoop();
    char pattern[] = "/tmp/ivra-files-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
  }
  void TearDown() override {
    fs::remove_all(root_);
    TIvcSingletonManager::ReleaseAll();
  }

  std::string write(const std::string& name, const std::vector<std::byte>& bytes) {
    const std::string path = (root_ / name).string();
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
    return path;
  }

  static std::size_t pageSize() { return static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)); }

  fs::path root_;
};

// What a reader delivered to its owner.
struct Received {
  std::vector<std::size_t> lengths;
  std::vector<std::byte> bytes;
  int done = 0;
  bool offOwnerThread = false;

  void bind(TIvcFileReader& reader) {
    reader.OnChunk = TIvcFileReader::TOnChunk::bind<&Received::chunk>(this);
    reader.OnDone = TIvcFileReader::TOnDone::bind<&Received::finished>(this);
  }
  void chunk(const TIvcFileReader::TChunk& chunk) {
    if (!isMainThread()) offOwnerThread = true;
    lengths.push_back(chunk.Length);
    bytes.insert(bytes.end(), chunk.Buffer, chunk.Buffer + chunk.Length);
  }
  void finished() { ++done; }
};

TEST_F(Files, ProfileFolderIsThePerUserStateFolder) {
  const char* saved = std::getenv("XDG_STATE_HOME");
  const std::string previous = saved ? saved : "";
  ::setenv("XDG_STATE_HOME", root_.c_str(), 1);
  EXPECT_EQ(GetAllUsersProfileDir(), root_.string());
  std::string folder;
  EXPECT_TRUE(TryGetAllUsersProfileDir(folder));
  EXPECT_EQ(folder, root_.string());
  if (saved)
    ::setenv("XDG_STATE_HOME", previous.c_str(), 1);
  else
    ::unsetenv("XDG_STATE_HOME");
}

// One reader, reused file after file: every byte arrives in order, in chunks
// of the buffer size with the rest last, on the owner thread, then the end once.
TEST_F(Files, ReaderDeliversEveryByteInChunksOnTheOwnerThread) {
  const std::size_t chunk = pageSize();  // one page per buffer
  struct Case {
    const char* name;
    std::size_t size;
    std::vector<std::size_t> lengths;
  };
  const std::vector<Case> cases = {
      {"empty", 0, {0}},
      {"one byte", 1, {1}},
      {"one chunk", chunk, {chunk}},
      {"one byte over", chunk + 1, {chunk, 1}},
      {"several", 3 * chunk + 17, {chunk, chunk, chunk, 17}},
  };
  auto reader = TIvcFileReader::Make(1);
  ASSERT_EQ(reader->ChunkSize(), chunk);
  unsigned seed = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto bytes = randomBytes(c.size, seed++);
    const std::string path = write(c.name, bytes);
    Received received;
    received.bind(*reader);
    reader->Start(path);
    EXPECT_TRUE(reader->InProgress());
    ASSERT_TRUE(runLoopUntil([&] { return received.done > 0; }, kTimeoutMs));
    runLoopUntil([] { return false; }, 20);  // nothing more follows
    EXPECT_EQ(received.done, 1);
    EXPECT_EQ(reader->ErrorCode(), 0);
    EXPECT_FALSE(reader->InProgress());
    EXPECT_EQ(received.lengths, c.lengths);
    EXPECT_TRUE(received.bytes == bytes);
    EXPECT_FALSE(received.offOwnerThread);
  }
}

// What cannot be read ends once with the error and no chunk: a missing file,
// and what is no regular file (a pipe with no writer must not hold the worker).
TEST_F(Files, WhatCannotBeReadEndsOnceWithTheErrorAndNoChunk) {
  ASSERT_EQ(::mkfifo((root_ / "pipe").c_str(), 0600), 0);
  const struct {
    const char* name;
    int error;
  } cases[] = {{"absent", ENOENT}, {"pipe", EINVAL}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto reader = TIvcFileReader::Make(1);
    Received received;
    received.bind(*reader);
    reader->Start((root_ / c.name).string());
    // Never inside the call that started the read.
    EXPECT_EQ(received.done, 0);
    EXPECT_TRUE(runLoopUntil([&] { return received.done > 0; }, 1000)) << "the worker waits";
    runLoopUntil([] { return false; }, 20);
    EXPECT_EQ(received.done, 1);
    EXPECT_EQ(reader->ErrorCode(), c.error);
    EXPECT_TRUE(received.lengths.empty());
    // A writer lets a worker that waits in its open go, so that a failure ends here.
    if (const int writer = ::open((root_ / c.name).c_str(), O_WRONLY | O_NONBLOCK); writer >= 0) ::close(writer);
  }
}

// A file cut short under the reader must not end as if it had been read whole.
TEST_F(Files, FileThatShrinksWhileReadEndsWithAnError) {
  const std::size_t chunk = pageSize();
  const std::string path = write("shrinking", randomBytes(8 * chunk, 7));
  auto reader = TIvcFileReader::Make(1);
  Received received;
  received.bind(*reader);
  // Vanishes before the second chunk is asked for: the truncation happens in
  // the first OnChunk, while the worker holds the other buffer's read at most.
  struct Cutter {
    Received* received;
    std::string path;
    void chunk(const TIvcFileReader::TChunk& c) {
      if (received->lengths.empty()) {
        EXPECT_EQ(::truncate(path.c_str(), 0), 0);
      }
      received->chunk(c);
    }
  } cutter{&received, path};
  reader->OnChunk = TIvcFileReader::TOnChunk::bind<&Cutter::chunk>(&cutter);
  reader->Start(path);
  ASSERT_TRUE(runLoopUntil([&] { return received.done > 0; }, kTimeoutMs));
  EXPECT_EQ(received.done, 1);
  EXPECT_NE(reader->ErrorCode(), 0);
  EXPECT_LT(received.bytes.size(), 8 * chunk);
}

TEST_F(Files, DestroyingTheReaderInTheMiddleDeliversNothingMore) {
  const std::size_t chunk = pageSize();
  const std::string path = write("large", randomBytes(64 * chunk, 3));
  auto reader = TIvcFileReader::Make(1);
  Received received;
  received.bind(*reader);
  reader->Start(path);
  ASSERT_TRUE(runLoopUntil([&] { return !received.lengths.empty(); }, kTimeoutMs));
  const std::size_t before = received.lengths.size();
  reader.reset();
  runLoopUntil([] { return false; }, 50);
  EXPECT_EQ(received.lengths.size(), before);
  EXPECT_EQ(received.done, 0);
}

// One hasher, reused: the digest of every file equals the MD5 of its bytes,
// including the empty file, sizes around the 64-byte block, and a file large
// enough that both buffers are in use many times over.
TEST_F(Files, HasherGivesTheDigestOfTheWholeFile) {
  const std::size_t chunk = 2 * pageSize();
  const std::vector<std::size_t> sizes = {0, 1, 63, 64, 65, chunk, chunk + 1, 4 * 1024 * 1024 + 5};
  auto hasher = TIvcFileHashMd5::Make(2);
  int done = 0;
  struct Counter {
    int* done;
    void finished() { ++*done; }
  } counter{&done};
  hasher->SetOnDone(TIvcFileHashMd5::TOnDone::bind<&Counter::finished>(&counter));
  unsigned seed = 11;
  for (std::size_t size : sizes) {
    SCOPED_TRACE(size);
    const auto bytes = randomBytes(size, seed++);
    const std::string path = write("hashed" + std::to_string(size), bytes);
    done = 0;
    hasher->Start(path);
    ASSERT_TRUE(runLoopUntil([&] { return done > 0; }, kTimeoutMs));
    EXPECT_EQ(hasher->ErrorCode(), 0);
    EXPECT_EQ(hasher->Total(), size);
    EXPECT_EQ(Md5ToHex(hasher->Digest()), Md5ToHex(Md5OfBuffer(bytes.data(), bytes.size())));
    EXPECT_FALSE(hasher->InProgress());
  }
  // A missing file: the open's error, and the hasher still serves the next one.
  done = 0;
  hasher->Start((root_ / "absent").string());
  ASSERT_TRUE(runLoopUntil([&] { return done > 0; }, kTimeoutMs));
  EXPECT_EQ(hasher->ErrorCode(), ENOENT);
  const auto bytes = randomBytes(100, 99);
  done = 0;
  hasher->Start(write("after", bytes));
  ASSERT_TRUE(runLoopUntil([&] { return done > 0; }, kTimeoutMs));
  EXPECT_EQ(hasher->ErrorCode(), 0);
  EXPECT_EQ(hasher->Digest(), Md5OfBuffer(bytes.data(), bytes.size()));
}

TEST_F(Files, HasherFreedWhileHashingNeverReportsAgain) {
  const std::string path = write("large", randomBytes(8 * 1024 * 1024, 5));
  int done = 0;
  struct Counter {
    int* done;
    void finished() { ++*done; }
  } counter{&done};
  {
    auto hasher = TIvcFileHashMd5::Make(1);
    hasher->SetOnDone(TIvcFileHashMd5::TOnDone::bind<&Counter::finished>(&counter));
    hasher->Start(path);
    runLoopUntil([] { return false; }, 5);
  }
  runLoopUntil([] { return false; }, 50);
  EXPECT_EQ(done, 0);
}

} // namespace
} // namespace Ivra
