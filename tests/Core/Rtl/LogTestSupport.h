// What the log tests share: an independent reader of the log file, written
// from the format's table rather than from the writer's code, and a fixture
// that gives every test a private state folder.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Frameworks/Core/Rtl/Log.h"
#include "Frameworks/Core/Rtl/Singletons.h"

namespace Ivra::logTest {

// --- an independent reader of the file, written from the format's table ---

inline std::uint32_t referenceCrc32(const std::uint8_t* p, std::size_t n) {
  std::uint32_t crc = 0xFFFFFFFF;
  for (std::size_t i = 0; i < n; ++i) {
    crc ^= p[i];
    for (int b = 0; b < 8; ++b) crc = (crc >> 1) ^ (0xEDB88320 & (0u - (crc & 1)));
  }
  return ~crc;
}

inline std::uint64_t le(const std::uint8_t* p, int bytes) {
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

inline constexpr int kFixedSize[25] = {-1, 1, 1, 2, 2, 4, 4, 8, 8, 1, 8, 1, 2, 10, 8, 8, 9, 0, 0, 0, 0, 0, 0, 0, 0};

// Parses the fields of one record; false when they do not fill it exactly.
inline bool parseFields(const std::uint8_t* p, std::size_t length, std::vector<Field>& fields) {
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

inline std::vector<std::uint8_t> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  std::vector<std::uint8_t> file(in ? static_cast<std::size_t>(in.tellg()) : 0);
  in.seekg(0);
  in.read(reinterpret_cast<char*>(file.data()), static_cast<std::streamsize>(file.size()));
  file.resize(static_cast<std::size_t>(in.gcount()));
  return file;
}

// Reads every section from `from` on; each record's header CRC, length and
// fields are checked (a failed check is a test failure). An open section ends
// at its first bad record.
inline std::vector<Section> readLog(const std::string& path, std::uint64_t from = 0) {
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

inline std::vector<const Record*> recordsOfType(const Section& section, std::uint8_t type) {
  std::vector<const Record*> found;
  for (const Record& r : section.records)
    if (r.type == type) found.push_back(&r);
  return found;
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

} // namespace Ivra::logTest
