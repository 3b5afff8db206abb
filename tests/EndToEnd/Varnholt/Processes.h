// What the end-to-end tests look at from outside the program: the threads of
// this process, and the diagnostic log's file, whose section must be closed
// once a run ends.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "Frameworks/Core/Rtl/LogFile.h"

namespace Ivra::EndToEnd {

// The process's threads by id, with their names.
struct ThreadInfo {
  int Id;
  std::string Name;
  friend bool operator<(const ThreadInfo& a, const ThreadInfo& b) { return a.Id < b.Id; }
};

inline std::set<ThreadInfo> threads() {
  std::set<ThreadInfo> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    std::string name;
    std::getline(std::ifstream(entry.path() / "comm"), name);
    found.insert({std::stoi(entry.path().filename().string()), name});
  }
  return found;
}

// Threads that were not there before and are not Qt's own (Qt starts and
// keeps some of its own on demand: pooled workers, the file dialog's).
inline std::vector<ThreadInfo> threadsLeft(const std::set<ThreadInfo>& before) {
  std::vector<ThreadInfo> left;
  for (const ThreadInfo& thread : threads()) {
    if (before.count(thread) || thread.Name.starts_with("Q") || thread.Name.starts_with("Thread (pooled)")) continue;
    left.push_back(thread);
  }
  return left;
}

// Every section of the log file is closed: a closed header carries the CRC
// of its first 96 bytes, and sections follow each other record by record.
inline bool logClosed(const std::filesystem::path& path, std::string& why) {
  std::ifstream file(path, std::ios::binary);
  const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(file), {}};
  auto le32 = [&](std::size_t at) {
    return std::uint32_t(bytes[at]) | std::uint32_t(bytes[at + 1]) << 8 | std::uint32_t(bytes[at + 2]) << 16 |
           std::uint32_t(bytes[at + 3]) << 24;
  };
  auto le64 = [&](std::size_t at) { return std::uint64_t(le32(at)) | std::uint64_t(le32(at + 4)) << 32; };
  if (bytes.size() < logDetail::kHeaderSize) {
    why = "the log holds no section: " + std::to_string(bytes.size()) + " bytes";
    return false;
  }
  std::size_t at = 0;
  while (at + logDetail::kHeaderSize <= bytes.size()) {
    if (le32(at) != logDetail::kSectionMagic) {
      why = "no section header at " + std::to_string(at);
      return false;
    }
    if (le32(at + 96) == 0 || le32(at + 96) != logDetail::crc32(bytes.data() + at, 96)) {
      why = "the section at " + std::to_string(at) + " is open";
      return false;
    }
    at += logDetail::kHeaderSize + le64(at + 88);
  }
  if (at != bytes.size()) {
    why = "the last section ends at " + std::to_string(at) + ", the file at " + std::to_string(bytes.size());
    return false;
  }
  return true;
}

} // namespace Ivra::EndToEnd
