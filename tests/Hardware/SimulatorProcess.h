// The device simulator as a child process: its serial links go to the folder
// given, its log under the state folder given, and its standard output is
// read through a pipe ("ready ..." once it serves); and a folder of its own
// with a key file for the enciphered transports.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace Ivra::testing_support {

class SimulatorProcess {
public:
  // With `errorsToOutput` its standard error comes through the same pipe.
  SimulatorProcess(const std::vector<std::string>& arguments, const std::string& serialDir,
                   const std::string& stateDir, bool errorsToOutput = false) {
    // Everything the child needs is built before it is spawned.
    std::vector<std::string> environment = {"IVRA_SERIAL_DIR=" + serialDir, "XDG_STATE_HOME=" + stateDir};
    for (char** e = environ; *e; ++e) {
      const std::string_view entry = *e;
      if (!entry.starts_with("IVRA_SERIAL_DIR=") && !entry.starts_with("XDG_STATE_HOME=")) environment.emplace_back(entry);
    }
    std::vector<char*> envp, argv{const_cast<char*>(IVRA_DEVICE_SIMULATOR)};
    for (std::string& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    // Spawned rather than forked: a fork would mark every page of the test
    // process copy-on-write, and the test would then pay a page fault for
    // each page it writes afterwards, inside what benchmarks time.
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    if (errorsToOutput) ::posix_spawn_file_actions_adddup2(&actions, out[1], STDERR_FILENO);
    pid_t child = -1;
    if (::posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), envp.data()) == 0) pid_ = child;
    ::posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    out_ = out[0];
  }
  SimulatorProcess(const SimulatorProcess&) = delete;
  SimulatorProcess& operator=(const SimulatorProcess&) = delete;
  ~SimulatorProcess() {
    if (pid_ > 0 && status_ < 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) ::close(out_);
  }

  // The next line of output; empty when none came in time.
  std::string readLine(int timeoutMs = 5000) {
    std::string line;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < end) {
      pollfd p{out_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      char c;
      if (::read(out_, &c, 1) != 1) break;
      if (c == '\n') return line;
      line += c;
    }
    return {};
  }
  // The exit code, or -1 when the child did not end in time or died of a signal.
  int wait(int timeoutMs = 5000) {
    if (pid_ <= 0) return -1;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < end) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return WIFEXITED(status) ? status_ : -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
  }
  void signal(int number) {
    if (pid_ > 0) ::kill(pid_, number);
  }

private:
  pid_t pid_ = -1;
  int out_ = -1;
  int status_ = -1;
};

using SimulatorKey = std::array<std::uint8_t, 32>;

// A key made from a seed, so tests and the simulator agree on it.
inline SimulatorKey simulatorKey(std::uint8_t seed) {
  SimulatorKey key{};
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(seed * 29 + i * 11);
  return key;
}

// A key file as the simulator reads it (owner only), with the TE1 and T54 keys.
inline void writeKeyFile(const std::filesystem::path& path, const SimulatorKey& te1, const SimulatorKey& t54) {
  auto hex = [](const SimulatorKey& key) {
    std::string text;
    char digits[3];
    for (std::uint8_t byte : key) {
      std::snprintf(digits, sizeof digits, "%02x", byte);
      text += digits;
    }
    return text;
  };
  {
    std::ofstream file(path);
    file << "te1 = " << hex(te1) << "\nt54 = " << hex(t54) << "\n";
  }
  std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

// A folder of the simulator's own (serial links, state, key file), removed
// with it; the key file holds the keys given.
class SimulatorFolder {
public:
  SimulatorFolder(const SimulatorKey& te1, const SimulatorKey& t54)
      : path_(std::filesystem::temp_directory_path() / ("ivra-simulator-" + std::to_string(::getpid()))) {
    std::filesystem::create_directories(path_ / "serial");
    std::filesystem::create_directories(path_ / "state");
    writeKeyFile(KeyFile(), te1, t54);
  }
  ~SimulatorFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  SimulatorFolder(const SimulatorFolder&) = delete;
  SimulatorFolder& operator=(const SimulatorFolder&) = delete;

  [[nodiscard]] const std::filesystem::path& Path() const noexcept { return path_; }
  [[nodiscard]] std::filesystem::path KeyFile() const { return path_ / "keys"; }
  [[nodiscard]] std::filesystem::path Link(const std::string& name) const { return path_ / "serial" / name; }
  // The simulator with these arguments and the folder's key file.
  [[nodiscard]] std::unique_ptr<SimulatorProcess> Start(std::vector<std::string> arguments) const {
    arguments.insert(arguments.begin(), {"--keys", KeyFile().string()});
    return std::make_unique<SimulatorProcess>(arguments, (path_ / "serial").string(), (path_ / "state").string());
  }

private:
  std::filesystem::path path_;
};

} // namespace Ivra::testing_support
