#include <signal.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Frameworks/Core/Rtl/Exceptions.h"
#include "Frameworks/Core/Rtl/Log.h"
#include "Frameworks/Core/Rtl/LogWriter.h"
#include "Frameworks/Core/Rtl/Singletons.h"
#include "Frameworks/Core/Rtl/ThreadIds.h"
#include "Core/Rtl/LogTestSupport.h"

namespace Ivra {
namespace {

using namespace logTest;

// The id of the process's thread of that name; 0 when there is none.
std::uint64_t threadNamed(const std::string& name) {
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::string comm;
    std::getline(std::ifstream(task.path() / "comm"), comm);
    if (comm == name) return std::stoull(task.path().filename().string());
  }
  return 0;
}

TEST_F(LogTest, ARunLeavesOneClosedSectionWithTypedFields) {
  TIvcLog& log = TIvcLog::Instance();
  EXPECT_EQ(log.FileName(), logPath());
  EXPECT_EQ(std::filesystem::status(TIvcLog::Folder()).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);
  EXPECT_EQ(std::filesystem::status(logPath()).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  log.WriteMessage("Port \xC3\xA9 opened", {std::int32_t{-5}, true, "c-text", std::string_view("text"),
                                            std::int64_t{1} << 40, TIvcCurrency{12345}, u"wide"},
                   0, ivcLogWarning);
  log.WriteOSErrorCode(13, 0);
  const auto sections = closeAndRead();
  ASSERT_EQ(sections.size(), 1u);
  EXPECT_TRUE(sections[0].closed);
  EXPECT_NE(sections[0].endTime, 0u);
  // The file grows ahead while the run writes; at its end it ends with the last record.
  EXPECT_EQ(std::filesystem::file_size(logPath()), 100 + sections[0].length);
  const auto messages = recordsOfType(sections[0], 2);
  ASSERT_EQ(messages.size(), 1u);
  const auto& f = messages[0]->fields;
  ASSERT_EQ(f.size(), 4u + 2 + 7);
  // The common fields: thread, counter, time, previous counter.
  EXPECT_EQ(f[0].tag, 5);
  EXPECT_EQ(f[0].number(), static_cast<std::uint64_t>(currentThreadId()));
  EXPECT_EQ(f[1].tag, 8);
  EXPECT_EQ(f[2].tag, 10);
  EXPECT_EQ(f[3].tag, 8);
  EXPECT_EQ(f[4].tag, 1);
  EXPECT_EQ(f[4].number(), 1u);
  EXPECT_EQ(f[5].tag, 19);
  EXPECT_EQ(f[5].text16(), u"Port \u00e9 opened");
  const std::vector<std::uint8_t> tags = {f[6].tag, f[7].tag, f[8].tag, f[9].tag, f[10].tag, f[11].tag, f[12].tag};
  EXPECT_EQ(tags, (std::vector<std::uint8_t>{6, 9, 17, 19, 8, 14, 18}));
  EXPECT_EQ(static_cast<std::int32_t>(f[6].number()), -5);
  EXPECT_EQ(f[8].text8(), "c-text");
  EXPECT_EQ(f[9].text16(), u"text");
  EXPECT_EQ(f[10].number(), std::uint64_t{1} << 40);
  EXPECT_EQ(f[12].text16(), u"wide");
  const auto errors = recordsOfType(sections[0], 4);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0]->fields[4].number(), 13u);
  // Each record names the counter of the one before.
  EXPECT_EQ(errors[0]->fields[3].number(), f[1].number());
}

TEST_F(LogTest, EightThreadsWriteAtOnceAndEveryRecordStaysWhole) {
  TIvcLog& log = TIvcLog::Instance();
  constexpr int kThreads = 8, kRecords = 2000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&log, t] {
      for (int i = 0; i < kRecords; ++i)
        log.WriteMessage(std::string(static_cast<std::size_t>(i % 97), static_cast<char>('a' + t)), {std::int32_t{i}},
                         0, ivcLogInformation);
    });
  for (auto& thread : threads) thread.join();
  const auto sections = closeAndRead();
  ASSERT_EQ(sections.size(), 1u);
  const auto messages = recordsOfType(sections[0], 2);
  ASSERT_EQ(messages.size(), std::size_t{kThreads * kRecords});
  std::vector<int> next(kThreads, 0);
  for (const Record* r : messages) {
    const std::u16string text = r->fields[5].text16();
    const int t = text.empty() ? -1 : text[0] - u'a';
    const int i = static_cast<int>(r->fields[6].number());
    if (t >= 0) {
      ASSERT_LT(t, kThreads);
      EXPECT_EQ(text, std::u16string(static_cast<std::size_t>(i % 97), static_cast<char16_t>(u'a' + t)));
    }
  }
}

TEST_F(LogTest, ARecordLargerThanItsBufferIsWrittenWhole) {
  std::string big(200'000, 'x');
  for (std::size_t i = 0; i < big.size(); i += 1000) big[i] = static_cast<char>('A' + i / 1000 % 26);
  TIvcLog::Instance().WriteMessage("big", {TIvcLogArgument::Text8(big), std::int32_t{7}}, ivcLogCallStack,
                                   ivcLogInformation);
  TIvcLog::Instance().WriteWarning("after");
  const auto sections = closeAndRead();
  ASSERT_EQ(sections.size(), 1u);
  const auto messages = recordsOfType(sections[0], 2);
  ASSERT_EQ(messages.size(), 2u);
  const auto& f = messages[0]->fields;
  ASSERT_EQ(f.size(), 9u);
  EXPECT_EQ(f[6].tag, 23);  // call stack
  EXPECT_EQ(f[7].tag, 17);
  EXPECT_EQ(f[7].text8(), big);
  EXPECT_EQ(f[8].number(), 7u);
  EXPECT_EQ(messages[1]->fields[5].text16(), u"after");
}

TEST_F(LogTest, RecordsStayWholeWhereTheFileGrows) {
  // Some 9 MB of records that each take several pieces: the file grows
  // under them at least once, inside a record.
  constexpr int kRecords = 60;
  for (int i = 0; i < kRecords; ++i)
    TIvcLog::Instance().WriteMessage(
        "big", {TIvcLogArgument::Text8(std::string(150'001, static_cast<char>('a' + i % 26))), std::int32_t{i}}, 0,
        ivcLogInformation);
  const auto sections = closeAndRead();
  ASSERT_EQ(sections.size(), 1u);
  const auto messages = recordsOfType(sections[0], 2);
  ASSERT_EQ(messages.size(), std::size_t{kRecords});
  for (int i = 0; i < kRecords; ++i) {
    const auto& f = messages[static_cast<std::size_t>(i)]->fields;
    ASSERT_EQ(f.size(), 8u);
    EXPECT_EQ(f[6].text8(), std::string(150'001, static_cast<char>('a' + i % 26)));
    EXPECT_EQ(f[7].number(), static_cast<std::uint64_t>(i));
  }
  EXPECT_EQ(std::filesystem::file_size(logPath()), 100 + sections[0].length);
}

TEST_F(LogTest, AFileCutShortUnderTheLogEndsTheLogNotTheProcess) {
  TIvcLog& log = TIvcLog::Instance();
  log.WriteWarning("before");
  ASSERT_EQ(::truncate(log.FileName().c_str(), 0), 0);
  log.WriteWarning("after");
  log.WriteMessage("and after", {"text"}, ivcLogCallStack, ivcLogInformation);
  EXPECT_EQ(log.LastError(), EIO);
  TIvcSingletonManager::ReleaseAll();
  // Nothing more reached the file, and the end of the run left it alone.
  EXPECT_EQ(std::filesystem::file_size(logPath()), 0u);
}

// The writer's own checks raise to the caller instead of ending the program,
// and the record they stopped, already partly in the file, leaves no trace.
TEST_F(LogTest, AFieldOfTheWrongKindRaisesAnAssertionAndItsRecordIsDropped) {
  TIvcLog& log = TIvcLog::Instance();
  log.WriteWarning("before");
  TIvcLogShared* shared = logDetail::activeState.load();
  ASSERT_NE(shared, nullptr);
  {
    auto buffer = std::make_unique<std::uint8_t[]>(logDetail::kRecordHeaderSize + logDetail::kBufferSize);
    logDetail::RecordWriter w(*shared, buffer.get());
    w.begin(TIvcLogRecordType::Message);
    // More than the buffer holds: the record's first piece reaches the file.
    w.bytes(TIvcLogTag::Text8, std::string(100'000, 'p').data(), 100'000);
    const std::uint32_t value = 1;
    EXPECT_THROW(w.fixed(TIvcLogTag::Text, &value, sizeof value), EAssertionFailed);
    EXPECT_THROW(w.bytes(TIvcLogTag::UInt32, &value, sizeof value), EAssertionFailed);
  }
  log.WriteWarning("after");
  const auto sections = closeAndRead();
  ASSERT_EQ(sections.size(), 1u);
  const auto messages = recordsOfType(sections[0], 2);
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0]->fields[5].text16(), u"before");
  EXPECT_EQ(messages[1]->fields[5].text16(), u"after");
  EXPECT_EQ(std::filesystem::file_size(logPath()), 100 + sections[0].length);
}

class Keyed : public TObject {
  IVRA_CLASS(Keyed)
  char secret[16] = "0123456789abcde";
};
IVRA_DEFINE_CLASS(Keyed, TObject, "Ivra.Tests.Log");

TEST_F(LogTest, UnreadableArgumentsBecomeUnreadableFieldsAndObjectsNeverShowTheirMemory) {
  void* page = ::mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(page, MAP_FAILED);
  Keyed keyed;
  TIvcLog::Instance().WriteMessage(
      "args", {static_cast<const char*>(page), static_cast<const TObject*>(&keyed), static_cast<const TObject*>(page), std::int32_t{3}},
      0, ivcLogInformation);
  ::munmap(page, 4096);
  const auto sections = closeAndRead();
  ASSERT_EQ(sections.size(), 1u);
  const auto messages = recordsOfType(sections[0], 2);
  ASSERT_EQ(messages.size(), 1u);
  const auto& f = messages[0]->fields;
  ASSERT_EQ(f.size(), 10u);
  EXPECT_EQ(f[6].tag, 16);
  EXPECT_EQ(f[6].value[0], 17);
  EXPECT_EQ(le(&f[6].value[1], 8), reinterpret_cast<std::uintptr_t>(page));
  EXPECT_EQ(f[7].tag, 22);
  EXPECT_EQ(le(f[7].value.data(), 8), reinterpret_cast<std::uintptr_t>(&keyed));
  EXPECT_EQ(std::string(f[7].value.begin() + 12, f[7].value.begin() + 12 + le(&f[7].value[8], 4)), "Keyed");
  EXPECT_EQ(f[7].value.size(), 12u + 5 + 4);
  EXPECT_EQ(f[8].tag, 16);
  EXPECT_EQ(f[8].value[0], 22);
  EXPECT_EQ(f[9].number(), 3u);
}

TEST_F(LogTest, RaisedExceptionsAreRecordedWithTheirStackAndModulesOnce) {
  TIvcLog::Instance();
  for (int i = 0; i < 2; ++i) {
    try {
      throw std::runtime_error("boom");
    } catch (const std::exception&) {
    }
  }
  const auto sections = closeAndRead();
  ASSERT_EQ(sections.size(), 1u);
  const auto exceptions = recordsOfType(sections[0], 3);
  ASSERT_EQ(exceptions.size(), 2u);
  const auto& f = exceptions[0]->fields;
  ASSERT_GE(f.size(), 7u);
  EXPECT_EQ(f[4].tag, 21);
  EXPECT_EQ(f[4].text8(), "std::runtime_error");
  EXPECT_EQ(f[5].text16(), u"boom");
  ASSERT_EQ(f[6].tag, 23);
  ASSERT_GE(f[6].value.size(), 24u);
  // Every module named in the stack has its record, written before, and once.
  std::set<std::uint64_t> described;
  for (const Record* m : recordsOfType(sections[0], 1)) {
    EXPECT_TRUE(described.insert(m->fields[0].number()).second) << "module record written twice";
    EXPECT_LT(m->offset, exceptions[0]->offset);
  }
  const std::uint64_t firstModule = le(f[6].value.data(), 4);
  EXPECT_NE(firstModule, 0u);
  for (std::size_t at = 0; at < f[6].value.size(); at += 12) {
    const std::uint64_t module = le(&f[6].value[at], 4);
    if (module) {
      EXPECT_TRUE(described.count(module)) << "module " << module;
    }
  }
  // The first entry is where the exception was raised: in this test program.
  const std::uint64_t address = le(&f[6].value[4], 8);
  const auto* executableModule = recordsOfType(sections[0], 1)[0];
  for (const Record* m : recordsOfType(sections[0], 1))
    if (m->fields[0].number() == firstModule) executableModule = m;
  EXPECT_GE(address, executableModule->fields[1].number());
  EXPECT_LT(address, executableModule->fields[2].number());
  const std::u16string modulePath = executableModule->fields[4].text16();
  EXPECT_THAT(std::string(modulePath.begin(), modulePath.end()), testing::EndsWith("/" + TIvcLog::ExecutableName()));
}

volatile bool keepRecursing = true;

__attribute__((noinline)) int recurseForEver(int depth) {
  volatile char frame[1024];
  frame[0] = static_cast<char>(depth);
  return keepRecursing ? recurseForEver(depth + 1) + frame[0] : 0;
}

TEST_F(LogTest, AFatalSignalIsRecordedBeforeTheProcessEnds) {
  struct Case {
    const char* name;
    void (*crash)();
  };
  const Case cases[] = {
      {"raised", [] { ::raise(SIGSEGV); }},
      // The handler runs on a stack of its own.
      {"stack overflow", [] { recurseForEver(0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      TIvcLog::Instance();
      c.crash();
      ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // Ended by the signal (or by a sanitizer's report of it).
    EXPECT_TRUE(WIFSIGNALED(status) || WEXITSTATUS(status) != 0);
    const auto sections = readLog(logPath());
    ASSERT_EQ(sections.size(), 1u);
    EXPECT_FALSE(sections[0].closed);
    const auto exceptions = recordsOfType(sections[0], 3);
    ASSERT_EQ(exceptions.size(), 1u);
    const Field& last = exceptions[0]->fields.back();
    ASSERT_EQ(last.tag, 24);
    EXPECT_EQ(le(last.value.data(), 4), static_cast<std::uint64_t>(SIGSEGV));
    EXPECT_EQ(last.value.size(), 16u + 8);
    std::filesystem::remove(logPath());
  }
}

TEST_F(LogTest, ADumpRequestRecordsEveryThreadEvenOneThatIsWriting) {
  TIvcLog& log = TIvcLog::Instance();
  // Five threads besides this one; they stop and are joined on every way out.
  struct Threads {
    std::atomic<bool> stop{false};
    std::vector<std::thread> list;
    void join() {
      stop = true;
      for (auto& thread : list) thread.join();
      list.clear();
    }
    ~Threads() { join(); }
  } threads;
  std::vector<std::atomic<pid_t>> ids(5);
  for (int t = 0; t < 5; ++t)
    threads.list.emplace_back([&, t] {
      ids[t] = currentThreadId();
      // One thread keeps writing records longer than the buffer, so the dump
      // is likely to meet it holding the file.
      while (!threads.stop.load()) {
        if (t == 0)
          log.WriteMessage("busy", {TIvcLogArgument::Text8(std::string(70'000, 'b'))}, 0, ivcLogInformation);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    });
  for (auto& id : ids)
    while (id.load() == 0) std::this_thread::yield();

  std::set<std::uint64_t> expected = {static_cast<std::uint64_t>(currentThreadId())};
  for (auto& id : ids) expected.insert(static_cast<std::uint64_t>(id.load()));
  // The kernel keeps 15 characters of a thread's name.
  const std::uint64_t listenerThreadId = threadNamed("TIvcLogDumpList");
  ASSERT_NE(listenerThreadId, 0u);

  const std::string request = log.DumpRequestPath();
  ASSERT_FALSE(request.empty());
  EXPECT_EQ(std::filesystem::status(request).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  {
    std::ofstream(request) << 'd';
  }
  // The dump goes to the file: wait, bounded, for the six threads' records.
  // (A sanitizer's own thread, when there is one, is dumped too.)
  const auto dumpedThreads = [](const Section& section) {
    std::set<std::uint64_t> dumped;
    for (const Record* r : recordsOfType(section, 5)) dumped.insert(r->fields[0].number());
    return dumped;
  };
  // The file is read by a thread of its own: reading the growing file takes a
  // while, and this thread stays free to answer its dump (a sanitizer hands a
  // thread its signals only when it makes certain calls, such as sleeps).
  std::atomic<bool> watched{false};
  std::thread watcher([&] {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
      const auto sections = readLog(log.FileName());
      const std::set<std::uint64_t> dumped = sections.empty() ? std::set<std::uint64_t>() : dumpedThreads(sections.back());
      if (std::includes(dumped.begin(), dumped.end(), expected.begin(), expected.end())) break;
      if (std::chrono::steady_clock::now() > deadline) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    watched = true;
  });
  while (!watched) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  watcher.join();
  // The writer may be in the middle of a record: it must be gone before the
  // log is closed under it.
  threads.join();
  const auto sections = closeAndRead();
  ASSERT_EQ(sections.size(), 1u);
  const std::set<std::uint64_t> dumped = dumpedThreads(sections[0]);
  EXPECT_TRUE(std::includes(dumped.begin(), dumped.end(), expected.begin(), expected.end()));
  // Every thread once, the listener's own never.
  EXPECT_EQ(recordsOfType(sections[0], 5).size(), dumped.size());
  EXPECT_FALSE(dumped.count(listenerThreadId));
  for (const Record* r : recordsOfType(sections[0], 5)) {
    ASSERT_EQ(r->fields.size(), 10u);
    EXPECT_EQ(r->fields[8].tag, 19);
    EXPECT_TRUE(r->fields[8].value.empty());
    EXPECT_EQ(r->fields[9].tag, 23);
    // A thread that blocks the dump signal (a sanitizer's) is dumped with no stack.
    if (expected.count(r->fields[0].number())) {
      EXPECT_FALSE(r->fields[9].value.empty()) << "thread " << r->fields[0].number() << " (this one "
                                               << currentThreadId() << ", writer " << ids[0] << ")";
    }
  }
}

// Waits, bounded, until the current section holds `count` dumps of this
// thread (each dump holds one record per thread of the process).
std::vector<Record> waitForDumps(const std::string& path, std::size_t count) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    const auto sections = readLog(path);
    std::vector<Record> dumps;
    if (!sections.empty())
      for (const Record* r : recordsOfType(sections.back(), 5))
        if (r->fields[0].number() == static_cast<std::uint64_t>(currentThreadId())) dumps.push_back(*r);
    if (dumps.size() >= count || std::chrono::steady_clock::now() > deadline) return dumps;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

TEST_F(LogTest, ARequestSoonAfterADumpIsServedWhenTheSecondIsOver) {
  TIvcLog& log = TIvcLog::Instance();
  std::ofstream(log.DumpRequestPath()) << 'd';
  ASSERT_EQ(waitForDumps(log.FileName(), 1).size(), 1u);
  std::ofstream(log.DumpRequestPath()) << 'd';
  const auto dumps = waitForDumps(log.FileName(), 2);
  ASSERT_EQ(dumps.size(), 2u);
  // Field 1 is the counter (ns) when the thread was dumped; the second is
  // a second behind the first dump's start, give or take the work of one.
  EXPECT_GE(dumps[1].fields[1].number() - dumps[0].fields[1].number(), 900'000'000u);
}

} // namespace
} // namespace Ivra
