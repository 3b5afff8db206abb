// Start-up: from the process's start to its first window shown (Qt's
// offscreen platform), and the resident memory then, for the configurator
// and for a bare Qt program that shows one empty window, in the same run.
// Each start is a new process in a fresh profile folder (no log, settings
// or key file carried over), so every one pays the same first-start costs.
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

extern char** environ;

namespace {

struct StartResult {
  double seconds = 0;
  long residentKb = 0;
  bool ok = false;
};

// Starts `program` and reads its "shown <kB>" line.
StartResult startOnce(const std::string& program) {
  char pattern[] = "/tmp/ivra-startup-XXXXXX";
  const std::filesystem::path root = ::mkdtemp(pattern);
  std::vector<std::string> environment = {
      "QT_QPA_PLATFORM=offscreen",
      "XDG_CONFIG_HOME=" + (root / "config").string(),
      "XDG_STATE_HOME=" + (root / "state").string(),
      "XDG_CACHE_HOME=" + (root / "cache").string(),
      "XDG_RUNTIME_DIR=" + root.string(),
      "IVRA_SERIAL_DIR=" + (root / "serial").string(),
      "IVRA_KEYS_FILE=" + (root / "keys").string(),
  };
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    bool replaced = false;
    for (const std::string& own : environment)
      replaced = replaced || entry.compare(0, own.find('=') + 1, own, 0, own.find('=') + 1) == 0;
    if (!replaced) environment.push_back(entry);
  }
  std::vector<char*> envp;
  for (std::string& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::filesystem::create_directories(root / "serial");

  int out[2];
  StartResult result;
  if (::pipe2(out, O_CLOEXEC) != 0) return result;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
  pid_t pid = -1;
  const auto begin = std::chrono::steady_clock::now();
  const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (spawned == 0) {
    std::string line;
    const auto deadline = begin + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd p{out[0], POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      char c;
      if (::read(out[0], &c, 1) != 1) break;
      if (c == '\n') break;
      line += c;
    }
    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    if (line.rfind("shown ", 0) == 0) {
      result.residentKb = std::strtol(line.c_str() + 6, nullptr, 10);
      result.ok = true;
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    result.ok = result.ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  ::close(out[0]);
  std::error_code ignored;
  std::filesystem::remove_all(root, ignored);
  return result;
}

void measure(benchmark::State& state, const std::string& program) {
  long residentKb = 0;
  for (auto _ : state) {
    const StartResult result = startOnce(program);
    if (!result.ok) {
      state.SkipWithError(("the program did not show its window and end cleanly: " + program).c_str());
      return;
    }
    state.SetIterationTime(result.seconds);
    residentKb = result.residentKb;
  }
  state.counters["resident_MB"] = static_cast<double>(residentKb) / 1024.0;
}

void BM_StartBareQtWindow(benchmark::State& state) { measure(state, IVRA_BARE_PROBE); }
void BM_StartConfigurator(benchmark::State& state) { measure(state, IVRA_PROGRAM_PROBE); }

// One start per repetition; the median of three is what counts.
BENCHMARK(BM_StartBareQtWindow)->UseManualTime()->Iterations(1)->Repetitions(3)->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StartConfigurator)->UseManualTime()->Iterations(1)->Repetitions(3)->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
