// Call stacks and the modules they pass through: the return addresses of a
// thread, and the table that gives each module a number and writes its record
// the first time it occurs in a run. Everything here may run inside a signal
// handler.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "Frameworks/Core/Rtl/Hashes.h"
#include "Frameworks/Core/Rtl/LogFile.h"

namespace Ivra {

struct TIvcLogShared;

namespace logDetail {

class RecordWriter;

constexpr int kMaxStack = 1024;
constexpr int kMaxModules = 1024;

struct ModuleEntry {
  std::int32_t number;  // 0: free, and the end of the used entries
  std::uintptr_t start;
  std::uintptr_t finish;
  std::atomic<std::int32_t> lastVerified;
  TIvcMd5Digest digest;
};

struct ModuleTable {
  TIvcLogShared* state = nullptr;
  std::atomic<std::int32_t> lastModuleNumber{0};
  std::atomic<std::int32_t> captureCount{0};
  std::atomic<std::int32_t> tableLock{0};  // shared holders, -1 exclusive
  ModuleEntry entries[kMaxModules] = {};
};

struct StackCapture {
  std::uintptr_t addresses[kMaxStack];
  std::int32_t modules[kMaxStack];
  int count = 0;
};

// A module record's data, built before it is known whether it goes out.
struct ModuleRecord {
  std::uint8_t data[kBufferSize];
  std::size_t length = 0;
};

// The return addresses of the calling thread, innermost first. The entries
// start at the frame that returns to `from` (the caller of a writer, or the
// point where an exception was raised), found by its return address, so no
// frame count depends on inlining. With `exact` the first entry is `from`
// itself (an exception address), otherwise each is the return address - 1.
int captureStack(std::uintptr_t* out, std::uintptr_t from, bool exact) noexcept;

// The program counter a signal handler's context was interrupted at (0 where
// the machine is not known).
[[nodiscard]] std::uintptr_t contextPc(void* context) noexcept;

// The module number of each entry of the stack, writing the record of every
// module that occurs for the first time (only when `writeRecords`: false
// inside a fault handler whose thread may hold the file). To be called before
// the record being assembled has taken the file lock. `record` is the room to
// build module records in: it is big, and a fault handler brings its own.
void resolveModules(TIvcLogShared& s, StackCapture& stack, bool writeRecords, ModuleRecord& record) noexcept;
void resolveModules(TIvcLogShared& s, StackCapture& stack, bool writeRecords) noexcept;

// The call stack field: a module number and an address per entry.
void writeStack(RecordWriter& w, const StackCapture& stack);

} // namespace logDetail
} // namespace Ivra
