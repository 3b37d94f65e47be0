#pragma once
// Helpers of the end-to-end tests against real peers: peer processes, free
// loopback ports, waiting for a peer's socket, and the profile and signal the
// peers must see.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

#include "core/json/read.h"
#include "core/profile/profile.h"
#include "core/profile/profile_json.h"
#include "core/signal/signal.h"
#include "tests/desktop/harness_client.h"

namespace tonvik::test {

/// A peer program in its own process group, input from /dev/null, output and
/// errors to files. Killed (with its group) unless it ended.
class Peer {
 public:
  Peer(const std::vector<std::string>& argv, const std::string& log_path) : log_(log_path), name_(argv.at(0)) {
    pid_ = fork();
    if (pid_ == 0) {
      setpgid(0, 0);
      const int null_fd = open("/dev/null", O_RDONLY);
      const int log_fd = open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (null_fd < 0 || log_fd < 0) _exit(126);
      dup2(null_fd, STDIN_FILENO);
      dup2(log_fd, STDOUT_FILENO);
      dup2(log_fd, STDERR_FILENO);
      std::vector<char*> args;
      for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      execvp(args[0], args.data());
      _exit(127);
    }
    if (pid_ > 0) setpgid(pid_, pid_);
    EXPECT_GT(pid_, 0) << "fork failed for " << name_;
  }
  ~Peer() {
    if (pid_ > 0) {
      kill(-pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  /// Sends a signal to the peer alone (not its group: tshark stops its own
  /// capture child when interrupted).
  void signal(int sig) const {
    if (pid_ > 0) kill(pid_, sig);
  }

  /// Waits for the peer to end; true when it exited with status 0.
  bool wait_success(std::chrono::milliseconds timeout) {
    if (pid_ <= 0) return false;
    const auto status = wait_for_exit(pid_, timeout);
    if (!status) {
      ADD_FAILURE() << name_ << " did not end in time; log:\n" << log();
      return false;
    }
    pid_ = -1;
    const bool ok = WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
    EXPECT_TRUE(ok) << name_ << " failed (wait status " << *status << "); log:\n" << log();
    return ok;
  }

  [[nodiscard]] std::string log() const {
    std::ifstream in(log_);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

 private:
  std::string log_;
  std::string name_;
  pid_t pid_ = -1;
};

inline bool have_program(const std::string& name) {
  return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

/// Runs a shell command; its standard output, and a test failure on a
/// non-zero exit.
inline std::string run_command(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return out;
  char buf[65536];
  while (const std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  const int status = pclose(p);
  EXPECT_EQ(status, 0) << command;
  return out;
}

inline bool udp_port_free(std::uint16_t port) {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  const bool ok = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(fd);
  return ok;
}

/// An even UDP port that is free together with the next one (RTP receivers
/// bind the RTCP port beside the media port). Ports come from a range below
/// the ephemeral one, so the run's own source ports never take them.
inline std::uint16_t free_port_pair() {
  static std::uint16_t next = static_cast<std::uint16_t>(20000 + (getpid() % 500) * 16);
  for (int tries = 0; tries < 2000; ++tries) {
    const std::uint16_t p = next;
    next = static_cast<std::uint16_t>(next + 2 >= 30000 ? 20000 : next + 2);
    if (udp_port_free(p) && udp_port_free(static_cast<std::uint16_t>(p + 1))) return p;
  }
  ADD_FAILURE() << "no free UDP port pair";
  return 0;
}

/// True when some socket has bound the UDP port (any address).
inline bool udp_port_bound(std::uint16_t port) {
  std::ifstream in("/proc/net/udp");
  std::string line;
  std::getline(in, line);  // header
  char want[8];
  std::snprintf(want, sizeof want, ":%04X", port);
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, local;
    fields >> slot >> local;
    if (local.size() > 5 && local.compare(local.size() - 5, 5, want) == 0) return true;
  }
  return false;
}

/// Waits until a peer listens on the port.
inline bool wait_port_bound(std::uint16_t port, std::chrono::milliseconds timeout = 10s) {
  const auto until = Clock::now() + timeout;
  while (!udp_port_bound(port)) {
    if (Clock::now() >= until) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

/// The profile record of a JSON profile, for computing the expected signal.
inline Profile profile_record(const Value& v) {
  auto p = json::from_value<Profile>(v);
  EXPECT_TRUE(p.ok()) << (p.ok() ? "" : p.error());
  return p.ok() ? *p : Profile{};
}

inline std::vector<std::uint8_t> read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

/// Compares interleaved received samples with the generated signal from frame
/// 0 on; `decode(bytes)` reads one sample and `width` is its byte count.
/// Reports the first few differences and answers the frames compared.
template <class Decode>
std::uint64_t expect_signal(const Profile& p, const std::vector<std::uint8_t>& bytes, std::size_t width,
                            std::uint64_t frames, Decode decode, const std::string& who) {
  const std::uint64_t channels = p.channels;
  EXPECT_EQ(bytes.size(), frames * channels * width) << who << ": received " << bytes.size() << " bytes for "
                                                     << frames << " generated frames";
  const std::uint64_t have = std::min<std::uint64_t>(frames, bytes.size() / (channels * width));
  int reported = 0;
  std::uint64_t mismatches = 0;
  for (std::uint64_t f = 0; f < have; ++f) {
    for (std::uint64_t c = 0; c < channels; ++c) {
      const std::int64_t got = decode(&bytes[(f * channels + c) * width]);
      const std::int64_t want = sample(p, f, c);
      if (got != want) {
        ++mismatches;
        if (reported++ < 5) ADD_FAILURE() << who << ": frame " << f << " channel " << c << ": " << got << " != " << want;
      }
    }
  }
  EXPECT_EQ(mismatches, 0u) << who;
  return have;
}

}  // namespace tonvik::test
