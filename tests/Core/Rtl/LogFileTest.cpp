#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Frameworks/Core/Rtl/Log.h"
#include "Frameworks/Core/Rtl/Singletons.h"
#include "Core/Rtl/LogTestSupport.h"

// Opening the log file: where this run's section goes, the repair of a run
// that died, the numbered file of a second process, damaged files.

namespace Ivra {
namespace {

using namespace logTest;

TEST_F(LogTest, AProcessKilledMidWriteIsRepairedAtTheNextStart) {
  // The file's size says nothing of what is written (it grows ahead), so
  // the child says when it has written five records; it goes on writing
  // until it is killed.
  int written[2];
  ASSERT_EQ(::pipe(written), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const std::string big(150'000, 'k');
    for (int i = 1;; ++i) {
      TIvcLog::Instance().WriteMessage("record", {TIvcLogArgument::Text8(big)}, 0, ivcLogInformation);
      if (i == 5) (void)!::write(written[1], "5", 1);
    }
  }
  ::close(written[1]);
  char byte;
  EXPECT_EQ(::read(written[0], &byte, 1), 1);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  ::close(written[0]);

  TIvcLog::Instance().WriteWarning("next run");
  const auto sections = closeAndRead();
  ASSERT_EQ(sections.size(), 2u);
  // The crashed run: closed up to its last whole record, with no end time.
  EXPECT_TRUE(sections[0].closed);
  EXPECT_EQ(sections[0].endTime, 0u);
  EXPECT_GE(recordsOfType(sections[0], 2).size(), 5u);
  for (const Record* r : recordsOfType(sections[0], 2)) EXPECT_EQ(r->fields[6].value.size(), 150'000u);
  // This run starts right behind it.
  EXPECT_EQ(sections[1].offset, sections[0].offset + 100 + sections[0].length);
  EXPECT_TRUE(sections[1].closed);
  ASSERT_EQ(recordsOfType(sections[1], 2).size(), 1u);
  EXPECT_EQ(std::filesystem::file_size(logPath()), sections[1].offset + 100 + sections[1].length);
}

TEST_F(LogTest, ASecondProcessWritesTheNumberedFile) {
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    TIvcLog::Instance().WriteWarning("first process");
    const char byte = 1;
    (void)!::write(ready[1], &byte, 1);
    ::sleep(10);  // killed long before
    ::_exit(0);
  }
  char byte;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  TIvcLog& log = TIvcLog::Instance();
  EXPECT_EQ(log.FileName(), logPath(".0.ivl"));
  log.WriteWarning("second process");
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  ::close(ready[0]);
  ::close(ready[1]);
  TIvcSingletonManager::ReleaseAll();
  const auto sections = readLog(logPath(".0.ivl"));
  ASSERT_EQ(sections.size(), 1u);
  ASSERT_EQ(recordsOfType(sections[0], 2).size(), 1u);
  EXPECT_EQ(recordsOfType(sections[0], 2)[0]->fields[5].text16(), u"second process");
}

TEST_F(LogTest, OpeningFindsWhereThisRunGoes) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> contents;
    std::uint64_t expectedStart;
  };
  // An older 64-byte header without its magic (version 2 at byte 8), and
  // 36 + 20 bytes behind it.
  std::vector<std::uint8_t> older(120, 0);
  older[0] = 7;
  older[8] = 2;
  {
    const std::uint32_t crc = referenceCrc32(&older[8], 56);
    for (int i = 0; i < 4; ++i) older[4 + i] = static_cast<std::uint8_t>(crc >> (8 * i));
  }
  const std::vector<Case> cases = {
      {"not a log", std::vector<std::uint8_t>(300, 0x55), 0},
      {"shorter than an older header", std::vector<std::uint8_t>(10, 0), 0},
      {"older header converted", older, 120},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::create_directories(TIvcLog::Folder());
    {
      std::ofstream out(logPath(), std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char*>(c.contents.data()), static_cast<std::streamsize>(c.contents.size()));
    }
    TIvcLog::Instance().WriteWarning("w");
    TIvcSingletonManager::ReleaseAll();
    const std::vector<std::uint8_t> file = readFile(logPath());
    ASSERT_GE(file.size(), c.expectedStart + 100);
    EXPECT_EQ(le(&file[c.expectedStart], 4), 0xE91687A3u);
    EXPECT_EQ(referenceCrc32(&file[c.expectedStart], 96), le(&file[c.expectedStart + 96], 4));
    if (c.expectedStart > 0) {
      EXPECT_EQ(le(&file[0], 4), 0x95A27D6Eu);
      EXPECT_EQ(le(&file[8], 4), 7u);  // bytes 0..3 moved here
      EXPECT_EQ(le(&file[48], 8), 20u);
      EXPECT_EQ(referenceCrc32(&file[8], 56), le(&file[4], 4));
    }
    std::filesystem::remove(logPath());
  }
}

// --- damaged files ---

void putLe(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint64_t value, int size) {
  for (int i = 0; i < size; ++i) bytes[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
}

// A closed section's header stating `length` bytes of records, its CRC right.
std::vector<std::uint8_t> closedHeader(std::uint64_t length) {
  std::vector<std::uint8_t> header(100, 0);
  putLe(header, 0, 0xE91687A3, 4);
  putLe(header, 88, length, 8);
  putLe(header, 96, referenceCrc32(header.data(), 96), 4);
  return header;
}

// An older 64-byte header stating `length` bytes behind the first 100, its CRC right.
std::vector<std::uint8_t> olderHeader(std::uint64_t length) {
  std::vector<std::uint8_t> header(100, 0);
  putLe(header, 0, 0x95A27D6E, 4);
  putLe(header, 48, length, 8);
  putLe(header, 4, referenceCrc32(&header[8], 56), 4);
  return header;
}

// A whole message record of 9 + 5 + `size` bytes: one 8-bit text.
std::vector<std::uint8_t> textRecord(std::size_t size) {
  std::vector<std::uint8_t> record(9 + 5 + size, 'x');
  record[0] = 2;
  putLe(record, 1, 5 + size, 4);
  putLe(record, 5, referenceCrc32(record.data(), 5), 4);
  record[9] = 17;
  putLe(record, 10, size, 4);
  return record;
}

std::vector<std::uint8_t> joined(std::initializer_list<std::vector<std::uint8_t>> parts) {
  std::vector<std::uint8_t> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// A section header whose CRC is right but whose length wraps or runs past the
// file's end: opening returns at once, this run's section takes its place, the
// run says so, and the file grows by what the run writes and no more.
TEST_F(LogTest, ADamagedSectionLengthEndsTheWalkAndTheRunWritesInItsPlace) {
  const auto sound = joined({closedHeader(34), textRecord(20)});  // 134 bytes
  const auto tail = textRecord(30);                                // 44 bytes
  struct Case {
    const char* name;
    std::vector<std::uint8_t> contents;
    std::uint64_t start;  // where this run's section goes
    bool damaged;
  };
  const std::vector<Case> cases = {
      {"wraps back onto its own header", joined({sound, closedHeader(0 - std::uint64_t{100}), tail}), 134, true},
      {"the largest length", joined({sound, closedHeader(~std::uint64_t{0}), tail}), 134, true},
      {"a gigabyte past the end", joined({sound, closedHeader(std::uint64_t{1} << 30), tail}), 134, true},
      {"past the largest file size", joined({sound, closedHeader(std::uint64_t{1} << 62), tail}), 134, true},
      {"one byte past the end", joined({sound, closedHeader(44 + 1), tail}), 134, true},
      {"up to the end exactly", joined({sound, closedHeader(44), tail}), 134 + 144, false},
      {"the first section", joined({closedHeader(std::uint64_t{1} << 30), tail}), 0, true},
      {"older header, the largest length", joined({olderHeader(~std::uint64_t{0}), tail}), 0, true},
      {"older header, a gigabyte past the end", joined({olderHeader(std::uint64_t{1} << 30), tail}), 0, true},
      {"older header, past the largest file size", joined({olderHeader(std::uint64_t{1} << 62), tail}), 0, true},
      {"older header, one byte past the end", joined({olderHeader(44 + 1), tail}), 0, true},
      {"older header, up to the end exactly", joined({olderHeader(44), tail}), 144, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::create_directories(TIvcLog::Folder());
    {
      std::ofstream out(logPath(), std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char*>(c.contents.data()), static_cast<std::streamsize>(c.contents.size()));
    }
    // Opened in a child, so that an opening that never returns fails the case.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      TIvcLog::Instance().WriteWarning("after");
      TIvcSingletonManager::ReleaseAll();
      ::_exit(0);
    }
    int status = 0;
    bool ended = false;
    for (const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
         !ended && std::chrono::steady_clock::now() < deadline;
         std::this_thread::sleep_for(std::chrono::milliseconds(5)))
      ended = ::waitpid(child, &status, WNOHANG) == child;
    if (!ended) {
      ::kill(child, SIGKILL);
      ::waitpid(child, nullptr, 0);
      ADD_FAILURE() << "opening the log never returned";
      continue;
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    const std::vector<std::uint8_t> file = readFile(logPath());
    ASSERT_GE(file.size(), c.start + 100);
    EXPECT_TRUE(std::equal(c.contents.begin(), c.contents.begin() + static_cast<std::ptrdiff_t>(c.start), file.begin()))
        << "what lay in front of this run's section changed";
    const auto sections = readLog(logPath(), c.start);
    ASSERT_EQ(sections.size(), 1u);
    EXPECT_TRUE(sections[0].closed);
    EXPECT_EQ(file.size(), c.start + 100 + sections[0].length);
    const auto messages = recordsOfType(sections[0], 2);
    ASSERT_EQ(messages.size(), c.damaged ? 2u : 1u);
    EXPECT_EQ(messages.back()->fields[5].text16(), u"after");
    if (c.damaged) {
      const auto& f = messages[0]->fields;
      ASSERT_EQ(f.size(), 9u);
      EXPECT_EQ(f[4].number(), 1u);  // a warning
      EXPECT_TRUE(f[5].text16().starts_with(u"Damaged log file"));
      const bool older = le(&c.contents[c.start], 4) != 0xE91687A3;
      EXPECT_EQ(f[6].number(), c.start);
      EXPECT_EQ(f[7].number(), le(&c.contents[c.start + (older ? 48 : 88)], 8));
      EXPECT_EQ(f[8].number(), c.contents.size());
    }
    std::filesystem::remove(logPath());
  }
}

} // namespace
} // namespace Ivra
