#pragma once
// Helpers of the window tests: child processes with their own environment and
// captured output, an Xvfb server per test, and X window queries.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/desktop/harness_client.h"

namespace tonvik::test {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

inline std::string app_path() { return std::string(TONVIK_BINARY_DIR) + "/desktop/host/tonvik-test-generator"; }
inline std::string probe_path() { return std::string(TONVIK_BINARY_DIR) + "/tests/desktop/host/tonvik-host-probe"; }

/// A child process in its own process group: standard input from /dev/null,
/// output and errors to files; extra environment on top of ours. Killed with
/// its group unless it ended.
class Process {
 public:
  Process(const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::string& out_path,
          const std::string& err_path)
      : out_(out_path), err_(err_path) {
    pid_ = fork();
    if (pid_ == 0) {
      setpgid(0, 0);
      const int in = open("/dev/null", O_RDONLY);
      const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (in < 0 || out < 0 || err < 0) _exit(126);
      dup2(in, 0);
      dup2(out, 1);
      dup2(err, 2);
      for (const auto& e : env) putenv(const_cast<char*>(e.c_str()));
      std::vector<char*> args;
      for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      execvp(args[0], args.data());
      _exit(127);
    }
    if (pid_ > 0) setpgid(pid_, pid_);
  }
  ~Process() {
    if (pid_ > 0) {
      kill(-pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  [[nodiscard]] pid_t pid() const { return pid_; }
  void signal(int sig) const {
    if (pid_ > 0) kill(pid_, sig);
  }

  /// The wait status, or nothing when it did not end in time (then it is killed).
  std::optional<int> wait(std::chrono::milliseconds timeout) {
    if (pid_ <= 0) return std::nullopt;
    const auto until = Clock::now() + timeout;
    int status = 0;
    for (;;) {
      const pid_t r = waitpid(pid_, &status, WNOHANG);
      if (r == pid_) {
        // Helpers left in the group (web processes) go with it.
        kill(-pid_, SIGKILL);
        pid_ = -1;
        return status;
      }
      if (Clock::now() > until) return std::nullopt;
      std::this_thread::sleep_for(20ms);
    }
  }

  [[nodiscard]] std::string out() const { return read_file(out_); }
  [[nodiscard]] std::string err() const { return read_file(err_); }

 private:
  pid_t pid_ = -1;
  std::string out_;
  std::string err_;
};

/// Runs a shell command; its standard output, or nothing when it failed.
inline std::optional<std::string> shell(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return std::nullopt;
  char buf[4096];
  while (const std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  if (pclose(p) != 0) return std::nullopt;
  return out;
}

/// An Xvfb server on a display number it picks itself, stopped at the end.
class Xvfb {
 public:
  Xvfb() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      setpgid(0, 0);
      dup2(fds[1], 3);  // -displayfd writes the number here
      const int null_fd = open("/dev/null", O_RDWR);
      dup2(null_fd, 0);
      dup2(null_fd, 1);
      dup2(null_fd, 2);
      execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", "1600x1000x24", "-nolisten", "tcp", "-noreset",
             static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    std::string number;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (!number.empty()) display_ = ":" + number;
  }
  ~Xvfb() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;

  [[nodiscard]] bool ok() const { return !display_.empty(); }
  [[nodiscard]] const std::string& display() const { return display_; }

  /// The environment of a program shown on this server (tests only: WebKit's
  /// sandbox cannot start as root in a container, and there is no GPU).
  [[nodiscard]] std::vector<std::string> env() const {
    return {"DISPLAY=" + display_, "WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1", "LIBGL_ALWAYS_SOFTWARE=1",
            "GDK_BACKEND=x11", "NO_AT_BRIDGE=1"};
  }

  /// Runs an X client against this server.
  [[nodiscard]] std::optional<std::string> x(const std::string& command) const {
    return shell("DISPLAY=" + display_ + " " + command + " 2>/dev/null");
  }

  /// The output of an X client once it contains `expected`; the last output
  /// otherwise. GTK sets a window's size hints after mapping it, so a single
  /// read can see the defaults.
  [[nodiscard]] std::optional<std::string> x_until(const std::string& command, const std::string& expected,
                                                   std::chrono::milliseconds timeout = 10s) const {
    const auto until = Clock::now() + timeout;
    std::optional<std::string> out;
    while (true) {
      out = x(command);
      if ((out && out->find(expected) != std::string::npos) || Clock::now() >= until) return out;
      std::this_thread::sleep_for(100ms);
    }
  }

  /// The id of the top-level window with exactly this name, once it is mapped.
  [[nodiscard]] std::optional<std::string> wait_window(const std::string& name,
                                                       std::chrono::milliseconds timeout = 30s) const {
    const auto until = Clock::now() + timeout;
    const std::regex line("^\\s*(0x[0-9a-f]+) \"" + std::regex_replace(name, std::regex(R"([.^$|()\[\]{}*+?\\])"),
                                                                        R"(\$&)") +
                          "\":");
    while (Clock::now() < until) {
      if (auto tree = x("xwininfo -root -children")) {
        std::istringstream in(*tree);
        std::string l;
        while (std::getline(in, l)) {
          std::smatch m;
          if (std::regex_search(l, m, line)) {
            auto info = x("xwininfo -id " + m[1].str());
            if (info && info->find("IsViewable") != std::string::npos) return m[1].str();
          }
        }
      }
      std::this_thread::sleep_for(100ms);
    }
    return std::nullopt;
  }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

}  // namespace tonvik::test
