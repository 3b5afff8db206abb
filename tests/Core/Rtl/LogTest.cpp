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

namespace Ivra {
namespace {

// --- an independent reader of the file, written from the format's table ---

std::uint32_t referenceCrc32(const std::uint8_t* p, std::size_t n) {
  std::uint32_t crc = 0xFFFFFFFF;
  for (std::size_t i = 0; i < n; ++i) {
    crc ^= p[i];
    for (int b = 0; b < 8; ++b) crc = (crc >> 1) ^ (0xEDB88320 & (0u - (crc & 1)));
  }
  return ~crc;
}

std::uint64_t le(const std::uint8_t* p, int bytes) {
  std::uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = v << 8 | p[i];
  return v;
}

struct Field {
  std::uint8_t tag;
  std::vector<std::uint8_t> value;
  std::uint64_t number() const { return le(value.data(), static_cast<int>(value.size())); }
  std::u16string text16() const {
    std::u16string s;
    for (std::size_t i = 0; i + 1 < value.size(); i += 2) s.push_back(static_cast<char16_t>(le(&value[i], 2)));
    return s;
  }
  std::string text8() const { return std::string(value.begin(), value.end()); }
};

struct Record {
  std::uint8_t type;
  std::uint64_t offset;
  std::vector<Field> fields;
};

struct Section {
  std::uint64_t offset;
  bool closed;
  std::uint64_t endTime;
  std::uint64_t length;
  std::vector<Record> records;
};

constexpr int kFixedSize[25] = {-1, 1, 1, 2, 2, 4, 4, 8, 8, 1, 8, 1, 2, 10, 8, 8, 9, 0, 0, 0, 0, 0, 0, 0, 0};

// Parses the fields of one record; false when they do not fill it exactly.
bool parseFields(const std::uint8_t* p, std::size_t length, std::vector<Field>& fields) {
  std::size_t at = 0;
  while (at < length) {
    const std::uint8_t tag = p[at++];
    if (tag == 0 || tag > 24) return false;
    std::size_t size = static_cast<std::size_t>(kFixedSize[tag]);
    if (size == 0) {
      if (at + 4 > length) return false;
      size = le(p + at, 4);
      at += 4;
    }
    if (at + size > length) return false;
    fields.push_back({tag, std::vector<std::uint8_t>(p + at, p + at + size)});
    at += size;
  }
  return true;
}

// Reads every section from `from` on; each record's header CRC, length and fields are
// checked (a failed check is a test failure). An open section ends at its
// first bad record.
std::vector<std::uint8_t> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  std::vector<std::uint8_t> file(in ? static_cast<std::size_t>(in.tellg()) : 0);
  in.seekg(0);
  in.read(reinterpret_cast<char*>(file.data()), static_cast<std::streamsize>(file.size()));
  file.resize(static_cast<std::size_t>(in.gcount()));
  return file;
}

std::vector<Section> readLog(const std::string& path, std::uint64_t from = 0) {
  const std::vector<std::uint8_t> file = readFile(path);
  std::vector<Section> sections;
  std::uint64_t at = from;
  while (at + 100 <= file.size()) {
    const std::uint8_t* h = &file[at];
    if (le(h, 4) != 0xE91687A3) break;
    Section section{at, referenceCrc32(h, 96) == le(h + 96, 4), le(h + 80, 8), le(h + 88, 8), {}};
    if (!section.closed) {
      bool zeros = true;
      for (int i = 88; i < 100; ++i) zeros &= h[i] == 0;
      EXPECT_TRUE(zeros) << "header at " << at << " is neither closed nor open";
      if (!zeros) break;
    }
    const std::uint64_t end = section.closed ? at + 100 + section.length : file.size();
    EXPECT_LE(end, file.size());
    std::uint64_t r = at + 100;
    while (r + 9 <= end) {
      const std::uint8_t* rh = &file[r];
      const bool crcRight = referenceCrc32(rh, 5) == le(rh + 5, 4);
      const std::uint64_t length = le(rh + 1, 4);
      if (!section.closed && (!crcRight || r + 9 + length > end)) break;
      EXPECT_TRUE(crcRight) << "record header CRC at " << r;
      EXPECT_LE(r + 9 + length, end) << "record at " << r;
      if (!crcRight || r + 9 + length > end) return sections;
      Record record{rh[0], r, {}};
      EXPECT_TRUE(parseFields(rh + 9, length, record.fields)) << "fields of the record at " << r;
      section.records.push_back(std::move(record));
      r += 9 + length;
    }
    if (section.closed) {
      EXPECT_EQ(r, end) << "records do not fill the section at " << at;
    }
    sections.push_back(std::move(section));
    at = r;
    if (!sections.back().closed) break;
  }
  return sections;
}

std::vector<const Record*> recordsOfType(const Section& section, std::uint8_t type) {
  std::vector<const Record*> found;
  for (const Record& r : section.records)
    if (r.type == type) found.push_back(&r);
  return found;
}

// The id of the process's thread of that name; 0 when there is none.
std::uint64_t threadNamed(const std::string& name) {
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::string comm;
    std::getline(std::ifstream(task.path() / "comm"), comm);
    if (comm == name) return std::stoull(task.path().filename().string());
  }
  return 0;
}

// --- fixture: a private state folder per test ---

class LogTest : public testing::Test {
protected:
  void SetUp() override {
    char pattern[] = "/tmp/ivra-log-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    folder_ = pattern;
    ::setenv("XDG_STATE_HOME", folder_.c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", folder_.c_str(), 1);
  }
  void TearDown() override {
    TIvcSingletonManager::ReleaseAll();
    std::filesystem::remove_all(folder_);
  }
  std::string logPath(const std::string& suffix = ".ivl") const {
    return TIvcLog::Folder() + "/" + TIvcLog::ExecutableName() + suffix;
  }
  // Closes the log (the end of the run) and reads the file.
  std::vector<Section> closeAndRead() {
    TIvcSingletonManager::ReleaseAll();
    return readLog(logPath());
  }

  std::string folder_;
};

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
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    const auto sections = readLog(log.FileName());
    const std::set<std::uint64_t> dumped = sections.empty() ? std::set<std::uint64_t>() : dumpedThreads(sections.back());
    if (std::includes(dumped.begin(), dumped.end(), expected.begin(), expected.end())) break;
    if (std::chrono::steady_clock::now() > deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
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
      EXPECT_FALSE(r->fields[9].value.empty());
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
