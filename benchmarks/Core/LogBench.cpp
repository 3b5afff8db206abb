#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>

#include "Frameworks/Core/Rtl/Log.h"

namespace Ivra {
namespace {

// The log writes into a private state folder, never the user's; the folder
// goes at exit, after the log is closed.
char madeFolder[32];

void removeBenchFolder() {
  std::error_code error;
  std::filesystem::remove_all(madeFolder, error);
}

const std::string& benchFolder() {
  static const std::string folder = [] {
    char pattern[] = "/tmp/ivra-logbench-XXXXXX";
    if (!::mkdtemp(pattern)) return std::string("/tmp");
    std::strcpy(madeFolder, pattern);
    std::atexit(&removeBenchFolder);
    ::setenv("XDG_STATE_HOME", pattern, 1);
    ::setenv("XDG_RUNTIME_DIR", pattern, 1);
    return std::string(pattern);
  }();
  return folder;
}

constexpr std::string_view kText = "Connection opened";
// What one such record takes in the file: the header, the four common
// fields, the severity and the text as UTF-16.
constexpr std::size_t kRecordBytes = 9 + (5 + 9 + 9 + 9) + 2 + (5 + 2 * kText.size());

void LogShortMessage(benchmark::State& state) {
  benchFolder();
  TIvcLog& log = TIvcLog::Instance();
  for (auto _ : state) log.WriteMessage(kText, TIvcLogArguments(), 0, ivcLogInformation);
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kRecordBytes));
}
BENCHMARK(LogShortMessage)->Threads(1)->Threads(8)->UseRealTime();

// The same bytes with one plain pwrite each, at positions handed out the way
// the log hands them out: the floor the log's overhead is measured against.
int plainFile = -1;
std::atomic<std::uint64_t> plainPosition{0};

void PlainPwrite(benchmark::State& state) {
  if (state.thread_index() == 0) {
    const std::string path = benchFolder() + "/plain.bin";
    plainFile = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    plainPosition = 0;
  }
  std::uint8_t record[kRecordBytes] = {};
  for (auto _ : state) {
    const std::uint64_t at = plainPosition.fetch_add(kRecordBytes, std::memory_order_relaxed);
    benchmark::DoNotOptimize(::pwrite(plainFile, record, kRecordBytes, static_cast<off_t>(at)));
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kRecordBytes));
  if (state.thread_index() == 0) {
    ::close(plainFile);
    std::filesystem::remove(benchFolder() + "/plain.bin");
  }
}
BENCHMARK(PlainPwrite)->Threads(1)->Threads(8)->UseRealTime();

} // namespace
} // namespace Ivra
