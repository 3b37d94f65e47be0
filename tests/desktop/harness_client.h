#pragma once
// Test helpers around the command harness: a child process with its stdin and
// stdout as pipes, spoken to one JSON line at a time, a temporary directory
// that is removed with its files, and whole-file reads and writes.

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/json/value.h"

namespace tonvik::test {

using json::Value;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

inline std::string harness_path() { return std::string(TONVIK_BINARY_DIR) + "/desktop/tonvik-harness"; }

/// A fresh directory under /tmp, removed with everything in it.
class TempDir {
 public:
  TempDir() {
    char name[] = "/tmp/tonvik-e2e-XXXXXX";
    if (mkdtemp(name) != nullptr) path_ = name;
    EXPECT_FALSE(path_.empty()) << "mkdtemp failed";
  }
  ~TempDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  [[nodiscard]] const std::string& path() const { return path_; }
  [[nodiscard]] std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

/// A file's whole content; empty when it cannot be read.
inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

/// Replaces a file's content with `text`.
inline void write_text(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

/// The names in a directory, without "." and "..".
inline std::set<std::string> dir_entries(const std::string& dir) {
  std::set<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (const dirent* e = readdir(d)) {
      if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.insert(e->d_name);
    }
    closedir(d);
  }
  return names;
}

/// Waits up to `timeout` for the process to end; its wait status, or none.
inline std::optional<int> wait_for_exit(pid_t pid, std::chrono::milliseconds timeout) {
  const auto until = Clock::now() + timeout;
  for (;;) {
    int status = 0;
    const pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) return status;
    if (r < 0) return std::nullopt;
    if (Clock::now() >= until) return std::nullopt;
    std::this_thread::sleep_for(5ms);
  }
}

/// The harness as a child process. Each request is one line; the answer is
/// the next line of its output. The destructor closes its input (which ends
/// it) and kills it if it does not end within a few seconds.
class Harness {
 public:
  /// `prefix` runs the harness through another program (for example
  /// {"ip", "netns", "exec", NAME} to run it in a network namespace);
  /// `in_child` runs in the child before that (environment, limits).
  explicit Harness(const std::vector<std::string>& prefix = {}, const std::function<void()>& in_child = {}) {
    signal(SIGPIPE, SIG_IGN);  // a harness that died must fail the test, not kill it
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) {
      ADD_FAILURE() << "pipe2 failed";
      return;
    }
    const std::string path = harness_path();
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], STDIN_FILENO);
      dup2(out[1], STDOUT_FILENO);
      if (in_child) in_child();
      std::vector<char*> argv;
      for (const auto& p : prefix) argv.push_back(const_cast<char*>(p.c_str()));
      argv.push_back(const_cast<char*>(path.c_str()));
      argv.push_back(nullptr);
      execvp(argv[0], argv.data());
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    to_ = in[1];
    from_ = out[0];
    EXPECT_GT(pid_, 0) << "fork failed";
  }
  ~Harness() {
    close_input();
    if (pid_ > 0 && !wait_for_exit(pid_, 10s)) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      ADD_FAILURE() << "harness did not end within 10 s of its input closing";
    }
    if (from_ >= 0) close(from_);
  }
  explicit Harness(const std::function<void()>& in_child) : Harness({}, in_child) {}
  Harness(const Harness&) = delete;
  Harness& operator=(const Harness&) = delete;

  [[nodiscard]] pid_t pid() const { return pid_; }

  /// Writes one raw line (a newline is added).
  bool send_line(const std::string& line) {
    const std::string text = line + "\n";
    std::size_t done = 0;
    while (done < text.size()) {
      const ssize_t n = write(to_, text.data() + done, text.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }

  /// The next output line, or none at end of output or after `timeout`.
  std::optional<std::string> read_line(std::chrono::milliseconds timeout = 20s) {
    const auto until = Clock::now() + timeout;
    for (;;) {
      if (const auto nl = buffer_.find('\n'); nl != std::string::npos) {
        std::string line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd p{from_, POLLIN, 0};
      const int r = poll(&p, 1, static_cast<int>(left.count()));
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) return std::nullopt;
      char chunk[65536];
      const ssize_t n = read(from_, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return std::nullopt;
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  /// Sends {"cmd": cmd, "args": args} and answers the parsed answer line
  /// ({"ok": ...} or {"err": ...}); a null value when none came.
  Value request(const std::string& cmd, const Value& args = Value()) {
    Value req = {{"cmd", cmd}};
    if (!args.is_null()) req["args"] = args;
    if (!send_line(req.dump())) {
      ADD_FAILURE() << "harness input closed at " << cmd;
      return Value();
    }
    const auto line = read_line();
    if (!line) {
      ADD_FAILURE() << "no answer to " << cmd;
      return Value();
    }
    Value answer = Value::parse(*line, nullptr, false);
    EXPECT_TRUE(answer.is_object()) << "answer is not a JSON object: " << *line;
    return answer;
  }

  /// The "ok" value of a request; a test failure (and null) on an error answer.
  Value ok(const std::string& cmd, const Value& args = Value()) {
    const Value answer = request(cmd, args);
    if (!answer.is_object() || !answer.contains("ok")) {
      ADD_FAILURE() << cmd << " failed: " << answer.dump();
      return Value();
    }
    return answer["ok"];
  }

  /// Polls the snapshot until the run has ended and, in a verified run, its
  /// analysis has finished; the last snapshot (null after `timeout`). Every
  /// snapshot seen is also handed to `each`.
  Value wait_finished(std::chrono::milliseconds timeout = 30s, const std::function<void(const Value&)>& each = {}) {
    const auto until = Clock::now() + timeout;
    for (;;) {
      Value s = ok("snapshot");
      if (each && s.is_object()) each(s);
      if (s.is_object() && !s["running"].get<bool>() &&
          (!s["verification_enabled"].get<bool>() || s["analysis"]["finished"].get<bool>())) {
        return s;
      }
      if (Clock::now() >= until) {
        ADD_FAILURE() << "run did not finish in time: " << s.dump();
        return Value();
      }
      std::this_thread::sleep_for(50ms);
    }
  }

  void close_input() {
    if (to_ >= 0) close(to_);
    to_ = -1;
  }

  /// Closes the input and waits for the exit; the wait status, or none.
  std::optional<int> finish(std::chrono::milliseconds timeout) {
    close_input();
    if (pid_ <= 0) return std::nullopt;
    auto status = wait_for_exit(pid_, timeout);
    if (status) pid_ = -1;
    return status;
  }

 private:
  pid_t pid_ = -1;
  int to_ = -1;
  int from_ = -1;
  std::string buffer_;
};

/// The default profile (as the harness answers it) sending leg A to `port`,
/// with the legacy fault windows closed so that any duration is accepted.
inline Value profile_for(Harness& h, std::uint16_t port, std::uint32_t duration_ms) {
  Value p = h.ok("defaults");
  p["duration_ms"] = duration_ms;
  p["legs"][0]["port"] = port;
  for (auto& leg : p["legs"]) {
    leg["fault_start_ms"] = 0;
    leg["fault_end_ms"] = 0;
  }
  return p;
}

}  // namespace tonvik::test
