// The device simulator as a child process: its serial links go to the folder
// given, its log under the state folder given, and its standard output is
// read through a pipe ("ready ..." once it serves).
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace Ivra::testing_support {

class SimulatorProcess {
public:
  SimulatorProcess(const std::vector<std::string>& arguments, const std::string& serialDir,
                   const std::string& stateDir) {
    // Everything the child needs is built before the fork: the test process
    // has threads, so the child may only call what is safe after a fork.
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
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], STDOUT_FILENO);
      ::execve(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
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
  void signal(int number) { ::kill(pid_, number); }

private:
  pid_t pid_ = -1;
  int out_ = -1;
  int status_ = -1;
};

} // namespace Ivra::testing_support
