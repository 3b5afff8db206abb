#include "Frameworks/Core/Rtl/LogStacks.h"

#include <dlfcn.h>
#include <link.h>
#include <sched.h>
#include <ucontext.h>
#include <unwind.h>

#include <algorithm>
#include <cstring>

#include "Frameworks/Core/Rtl/ByteOrder.h"
#include "Frameworks/Core/Rtl/LogWriter.h"
#include "Frameworks/Core/Rtl/ThreadIds.h"

namespace Ivra::logDetail {
namespace {

struct UnwindState {
  std::uintptr_t* addresses;
  int count;
  int limit;
};

_Unwind_Reason_Code unwindStep(_Unwind_Context* context, void* raw) {
  auto* state = static_cast<UnwindState*>(raw);
  const std::uintptr_t ip = _Unwind_GetIP(context);
  if (ip == 0) return _URC_NO_REASON;
  if (state->count >= state->limit) return _URC_END_OF_STACK;
  state->addresses[state->count++] = ip;
  return _URC_NO_REASON;
}

// Shared holding of the module table.
void shareTable(TIvcLogShared& s) noexcept {
  auto& lock = s.moduleTable.tableLock;
  std::int32_t v = lock.load(std::memory_order_relaxed);
  for (;;) {
    if (v == -1) {
      sched_yield();
      v = lock.load(std::memory_order_relaxed);
      continue;
    }
    if (lock.compare_exchange_weak(v, v + 1, std::memory_order_acquire, std::memory_order_relaxed)) return;
  }
}
void unshareTable(TIvcLogShared& s) noexcept { s.moduleTable.tableLock.fetch_sub(1, std::memory_order_release); }

// Gives up this holder's share and waits until nobody else holds the table.
void takeTableExclusive(TIvcLogShared& s) noexcept {
  unshareTable(s);
  std::int32_t expected = 0;
  while (!s.moduleTable.tableLock.compare_exchange_weak(expected, -1, std::memory_order_acquire,
                                                        std::memory_order_relaxed)) {
    expected = 0;
    sched_yield();
  }
}
// Back to one shared holding.
void releaseTableExclusive(TIvcLogShared& s) noexcept { s.moduleTable.tableLock.store(1, std::memory_order_release); }

// Builds a module record's data (with module number 0) for the module
// holding `address`, from the loader's lock-free look-up, so that it can run
// inside a signal handler. False when no module holds it or the record
// would not fit.
bool buildModuleRecord(const TIvcLogShared& s, std::uintptr_t address, ModuleRecord& record, std::uintptr_t& start,
                       std::uintptr_t& finish) noexcept {
  dl_find_object found;
  if (_dl_find_object(reinterpret_cast<void*>(address), &found) != 0) return false;
  start = reinterpret_cast<std::uintptr_t>(found.dlfo_map_start);
  finish = reinterpret_cast<std::uintptr_t>(found.dlfo_map_end);
  const link_map* map = found.dlfo_link_map;
  const char* path = map && map->l_name && map->l_name[0] ? map->l_name : s.executablePath;
  const std::size_t pathLength = std::strlen(path);
  // Counted as if every byte needed its own UTF-16 unit; paths are short.
  if (5 + 3 * 9 + 5 + 2 * pathLength + 5 > kBufferSize) return false;
  std::uint8_t* p = record.data;
  *p++ = static_cast<std::uint8_t>(TIvcLogTag::UInt32);
  storeLe32(p, 0), p += 4;
  for (std::uint64_t v : {std::uint64_t{start}, std::uint64_t{finish}, std::uint64_t{start - (map ? map->l_addr : 0)}}) {
    *p++ = static_cast<std::uint8_t>(TIvcLogTag::Address);
    storeLe64(p, v), p += 8;
  }
  *p++ = static_cast<std::uint8_t>(TIvcLogTag::Text);
  std::uint8_t* countAt = p;
  p += 4;
  const auto* c = reinterpret_cast<const unsigned char*>(path);
  const auto* end = c + pathLength;
  std::size_t units = 0;
  while (c < end) {
    char32_t cp = nextCodePoint(c, end);
    if (cp >= 0x10000) {
      cp -= 0x10000;
      storeLe16(p, static_cast<std::uint16_t>(0xD800 | (cp >> 10))), p += 2;
      storeLe16(p, static_cast<std::uint16_t>(0xDC00 | (cp & 0x3FF))), p += 2;
      units += 2;
    } else {
      storeLe16(p, static_cast<std::uint16_t>(cp)), p += 2;
      ++units;
    }
  }
  storeLe32(countAt, static_cast<std::uint32_t>(units * 2));
  // Shared objects carry no version resource here: an empty one.
  *p++ = static_cast<std::uint8_t>(TIvcLogTag::VersionResource);
  storeLe32(p, 0), p += 4;
  record.length = static_cast<std::size_t>(p - record.data);
  return true;
}

ModuleEntry* entryContaining(TIvcLogShared& s, std::uintptr_t address) noexcept {
  for (ModuleEntry& e : s.moduleTable.entries) {
    if (e.number == 0) break;
    if (address >= e.start && address < e.finish) return &e;
  }
  return nullptr;
}

// The module number of a code address, writing the module's record the first
// time it occurs in this run. Called with the table held shared, before the
// record being assembled has taken the file lock. Module records go out only
// when the file lock can be had (`writeRecords` is false inside a fault
// handler whose thread may hold it).
std::int32_t moduleNumber(TIvcLogShared& s, std::uintptr_t address, std::int32_t capture, bool writeRecords,
                          ModuleRecord& record) noexcept {
  ModuleEntry* entry = entryContaining(s, address);
  if (entry && entry->lastVerified.load(std::memory_order_relaxed) == capture) return entry->number;
  std::uintptr_t start, finish;
  if (!buildModuleRecord(s, address, record, start, finish)) return 0;
  const TIvcMd5Digest digest = Md5OfBuffer(record.data, record.length);
  if (entry && entry->digest == digest) {
    entry->lastVerified.store(capture, std::memory_order_relaxed);
    return entry->number;
  }
  if (!writeRecords) return 0;

  takeTableExclusive(s);
  entry = entryContaining(s, address);
  if (!entry) {
    ModuleEntry* oldest = nullptr;
    for (ModuleEntry& e : s.moduleTable.entries) {
      if (e.number == 0) {
        entry = &e;
        break;
      }
      if (!oldest || e.lastVerified.load(std::memory_order_relaxed) < oldest->lastVerified.load(std::memory_order_relaxed))
        oldest = &e;
    }
    if (!entry) entry = oldest;
  }
  const std::int32_t number = s.moduleTable.lastModuleNumber.fetch_add(1, std::memory_order_relaxed) + 1;
  entry->number = number;
  entry->start = start;
  entry->finish = finish;
  entry->digest = digest;
  entry->lastVerified.store(capture, std::memory_order_relaxed);
  releaseTableExclusive(s);

  storeLe32(record.data + 1, static_cast<std::uint32_t>(number));
  std::uint8_t header[kRecordHeaderSize];
  header[0] = static_cast<std::uint8_t>(TIvcLogRecordType::Module);
  storeLe32(header + 1, static_cast<std::uint32_t>(record.length));
  storeLe32(header + 5, crc32(header, 5));
  if (lockFile(s, currentThreadId())) {
    const std::uint64_t at = s.filePosition;
    s.filePosition += kRecordHeaderSize + record.length;
    writeRecordAt(s, header, record.data, record.length, at);
    unlockFile(s);
  }
  return number;
}

} // namespace

int captureStack(std::uintptr_t* out, std::uintptr_t from, bool exact) noexcept {
  std::uintptr_t raw[kMaxStack];
  UnwindState state{raw, 0, kMaxStack};
  _Unwind_Backtrace(&unwindStep, &state);
  int first = 0;
  for (int i = 0; i < state.count; ++i)
    if (raw[i] == from) {
      first = i;
      break;
    }
  int count = 0;
  if (exact) {
    out[count++] = from;
    ++first;
  }
  for (int i = first; i < state.count && count < kMaxStack; ++i) out[count++] = raw[i] - 1;
  return count;
}

std::uintptr_t contextPc(void* context) noexcept {
#if defined(__x86_64__)
  return static_cast<std::uintptr_t>(static_cast<ucontext_t*>(context)->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
  return static_cast<std::uintptr_t>(static_cast<ucontext_t*>(context)->uc_mcontext.pc);
#else
  (void)context;
  return 0;
#endif
}

void resolveModules(TIvcLogShared& s, StackCapture& stack, bool writeRecords, ModuleRecord& record) noexcept {
  const std::int32_t capture = s.moduleTable.captureCount.fetch_add(1, std::memory_order_relaxed) + 1;
  shareTable(s);
  for (int i = 0; i < stack.count; ++i) stack.modules[i] = moduleNumber(s, stack.addresses[i], capture, writeRecords, record);
  unshareTable(s);
}

void resolveModules(TIvcLogShared& s, StackCapture& stack, bool writeRecords) noexcept {
  // The module record buffer is big: it lives on the heap of the process
  // only in the fault handler's static storage or here on the stack.
  ModuleRecord record;
  resolveModules(s, stack, writeRecords, record);
}

void writeStack(RecordWriter& w, const StackCapture& stack) {
  w.variable(TIvcLogTag::CallStack, std::size_t(stack.count) * 12,
             [&](std::uint8_t* to, std::size_t offset, std::size_t count) {
               // Pieces are whole multiples of 12 bytes except at a buffer's end.
               std::uint8_t entry[12];
               for (std::size_t i = 0; i < count;) {
                 const std::size_t index = (offset + i) / 12, within = (offset + i) % 12;
                 storeLe32(entry, static_cast<std::uint32_t>(stack.modules[index]));
                 storeLe64(entry + 4, stack.addresses[index]);
                 const std::size_t n = std::min<std::size_t>(12 - within, count - i);
                 std::memcpy(to + i, entry + within, n);
                 i += n;
               }
             });
}

} // namespace Ivra::logDetail
