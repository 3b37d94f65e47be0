#pragma once
// Network namespaces that a test creates for itself and always removes, and
// a way to run test code inside one. Needs root (CAP_SYS_ADMIN, CAP_NET_ADMIN).

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>

namespace tonvik::testing {

/// Runs a shell command; false (with the command echoed) when it fails.
inline bool sh(const std::string& command) {
  const int status = std::system((command + " >/dev/null 2>&1").c_str());
  if (status != 0) std::fprintf(stderr, "command failed (%d): %s\n", status, command.c_str());
  return status == 0;
}

/// Why namespaces cannot be made here, or empty when they can.
inline std::string netns_unavailable() {
  if (::geteuid() != 0) return "network namespace tests need root";
  if (std::system("command -v ip >/dev/null 2>&1") != 0) return "network namespace tests need iproute2";
  return {};
}

/// A fresh network namespace with its loopback up, removed on destruction.
/// Names carry the process id, so parallel runs do not meet.
class Netns {
 public:
  explicit Netns(const std::string& role) {
    static std::atomic<int> counter{0};
    name_ = "tvk-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + "-" + role;
    // A leftover of a crashed run with a recycled pid; usually absent.
    [[maybe_unused]] const int gone = std::system(("ip netns del " + name_ + " >/dev/null 2>&1").c_str());
    ok_ = sh("ip netns add " + name_) && sh("ip -n " + name_ + " link set lo up");
  }
  Netns(const Netns&) = delete;
  Netns& operator=(const Netns&) = delete;
  ~Netns() { sh("ip netns del " + name_); }

  [[nodiscard]] bool ok() const { return ok_; }
  [[nodiscard]] const std::string& name() const { return name_; }

  /// `ip -n NAME ARGS`.
  bool ip(const std::string& args) const { return sh("ip -n " + name_ + " " + args); }
  /// Any command run inside the namespace.
  bool exec(const std::string& command) const { return sh("ip netns exec " + name_ + " " + command); }

  /// Runs `fn` on a thread that has entered this namespace and answers its
  /// result; sockets it creates belong to the namespace for good.
  template <class F>
  auto run(F&& fn) const -> std::invoke_result_t<F> {
    using R = std::invoke_result_t<F>;
    std::exception_ptr failure;
    std::conditional_t<std::is_void_v<R>, int, std::optional<R>> result{};
    std::thread worker([&] {
      try {
        const int fd = ::open(("/run/netns/" + name_).c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0 || ::setns(fd, CLONE_NEWNET) != 0) throw std::runtime_error("cannot enter " + name_);
        ::close(fd);
        if constexpr (std::is_void_v<R>) {
          fn();
        } else {
          result.emplace(fn());
        }
      } catch (...) {
        failure = std::current_exception();
      }
    });
    worker.join();
    if (failure) std::rethrow_exception(failure);
    if constexpr (!std::is_void_v<R>) return std::move(*result);
  }

 private:
  std::string name_;
  bool ok_ = false;
};

}  // namespace tonvik::testing
