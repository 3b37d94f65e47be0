/*
 * Runs the system curl as a child process to fetch the update manifest, and turns every outcome
 * into a Status. check builds the arguments and a filtered environment, and wires a pipe to the
 * child's standard output. It spawns the child with reset signal state, reads a bounded answer,
 * reaps the child and passes the output to status_from_output. Spawned pids sit in a shared set
 * until their child has exited, which lets kill_running_clients end clients that a check still
 * waits for.
 */
#include "desktop/updates/check.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <set>

#include "core/base/fd.h"
#include "desktop/updates/manifest.h"
#include "desktop/updates/release_host.h"

extern char** environ;

namespace tonvik::updates {
namespace {

// Matches only the whole name followed by '='. With CURL_CA_BUNDLE listed, "CURL_CA_BUNDLE=x" is
// stripped but "CURL_CA_BUNDLEX=x" is kept.
bool stripped(const char* entry) {
  for (std::string_view name : kStrippedEnvironment) {
    if (std::strncmp(entry, name.data(), name.size()) == 0 && entry[name.size()] == '=') return true;
  }
  return false;
}

class SpawnActions {
 public:
  SpawnActions() { ok_ = posix_spawn_file_actions_init(&actions_) == 0; }
  ~SpawnActions() {
    if (ok_) posix_spawn_file_actions_destroy(&actions_);
  }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;
  [[nodiscard]] bool ok() const { return ok_; }
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_{};
  bool ok_ = false;
};

// The client starts clean whatever the calling thread carries: the window's
// libraries open descriptors without close-on-exec, their pool threads block
// nearly every signal, and SIGPIPE and SIGQUIT may be ignored.
class SpawnAttributes {
 public:
  SpawnAttributes() {
    if (posix_spawnattr_init(&attr_) != 0) return;
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    // The empty mask and default handlers for every signal take effect only with both flags set.
    // If any step fails, ok_ stays false and check gives up.
    ok_ = posix_spawnattr_setsigmask(&attr_, &none) == 0 && posix_spawnattr_setsigdefault(&attr_, &all) == 0 &&
          posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) == 0;
    initialised_ = true;
  }
  ~SpawnAttributes() {
    if (initialised_) posix_spawnattr_destroy(&attr_);
  }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
  [[nodiscard]] bool ok() const { return ok_; }
  [[nodiscard]] const posix_spawnattr_t* get() const { return &attr_; }

 private:
  posix_spawnattr_t attr_{};
  bool initialised_ = false;
  bool ok_ = false;
};

// Clients not yet reaped. A pid leaves the set while its child is still a
// zombie, so a kill from the set never reaches a process that took the pid over.
struct Clients {
  std::mutex mutex;
  std::set<pid_t> pids;
};

Clients& clients() {
  static auto* c = new Clients;  // never destroyed: detached checks may outlive static teardown
  return *c;
}

bool wait_child(pid_t pid, int* status) {
  siginfo_t info{};
  int waited = 0;
  do {
    // WNOWAIT leaves the exited child a zombie, so its pid cannot be reused while it is erased
    // from the set below.
    waited = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT);
  } while (waited != 0 && errno == EINTR);
  {
    std::lock_guard lock(clients().mutex);
    clients().pids.erase(pid);
  }
  if (waited != 0) return false;
  for (;;) {
    // This is the real reap, retried only while a signal interrupts it.
    if (::waitpid(pid, status, 0) == pid) return true;
    if (errno != EINTR) return false;
  }
}

}  // namespace

std::vector<std::string> client_arguments(bool manual) {
  // -q comes first because curl honours it only as the first argument, where it skips the
  // configuration file. --write-out appends a newline and the HTTP code, which status_from_output
  // checks.
  return {"-q",
          "--silent",
          "--fail",
          "--noproxy",
          "*",
          "--proto",
          "=https",
          "--proto-redir",
          "=https",
          "--tlsv1.2",
          "--max-redirs",
          "0",
          "--connect-timeout",
          "2",
          "--max-time",
          "5",
          "--max-filesize",
          "65536",
          "--request",
          "GET",
          "--write-out",
          "\n%{http_code}",
          "--user-agent",
          user_agent(manual),
          manifest_url()};
}

Status status_from_output(std::string_view output) {
  constexpr std::string_view kTail = "\n200";
  // Only a body followed by a newline and 200 counts. Output ending in a newline and 404, or
  // shorter than the tail, is unavailable. The tail is cut off before the body is parsed.
  if (output.size() < kTail.size() || output.substr(output.size() - kTail.size()) != kTail) {
    return Status::unavailable();
  }
  auto status = parse(output.substr(0, output.size() - kTail.size()), platform_key());
  return status ? *status : Status::unavailable();
}

Status check(bool manual) {
  const std::vector<std::string> args = client_arguments(manual);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(kClientPath.data()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (char** e = environ; e && *e; ++e) {
    if (!stripped(*e)) envp.push_back(*e);
  }
  envp.push_back(nullptr);

  int pipe_fds[2];
  // O_CLOEXEC keeps both ends out of anything exec'd elsewhere. The child gets the write end only
  // through the dup2 below, and that copy on standard output has no close-on-exec.
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return Status::unavailable();
  Fd read_end(pipe_fds[0]);
  Fd write_end(pipe_fds[1]);

  SpawnActions actions;
  SpawnAttributes attributes;
  if (!actions.ok() || !attributes.ok()) return Status::unavailable();
  // The pipe goes to standard output before everything above 2 is closed.
  if (posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0) != 0 ||
      posix_spawn_file_actions_adddup2(actions.get(), write_end.get(), STDOUT_FILENO) != 0 ||
      posix_spawn_file_actions_addopen(actions.get(), STDERR_FILENO, "/dev/null", O_WRONLY, 0) != 0 ||
      posix_spawn_file_actions_addclosefrom_np(actions.get(), STDERR_FILENO + 1) != 0) {
    return Status::unavailable();
  }
  pid_t pid = -1;
  {
    std::lock_guard lock(clients().mutex);
    // Spawning and inserting under one lock means kill_running_clients either sees this pid or
    // runs before the child exists.
    if (::posix_spawn(&pid, kClientPath.data(), actions.get(), attributes.get(), argv.data(), envp.data()) != 0) {
      return Status::unavailable();
    }
    clients().pids.insert(pid);
  }
  write_end.reset();  // the child holds the only writer: end of file when it exits

  std::string output(kReadLimitBytes, '\0');
  std::size_t got = 0;
  bool read_failed = false;
  // The limit is above kMaxOutputBytes, so reaching it already means the output is too large. A
  // read returning 0 is end of file, which comes once the child exits.
  while (got < kReadLimitBytes) {
    const ssize_t n = ::read(read_end.get(), output.data() + got, kReadLimitBytes - got);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      read_failed = true;
      break;
    }
    got += static_cast<std::size_t>(n);
  }
  output.resize(got);
  int wait_status = 0;
  if (read_failed || got > kMaxOutputBytes) {
    ::kill(pid, SIGKILL);
    wait_child(pid, &wait_status);
    return Status::unavailable();
  }
  if (!wait_child(pid, &wait_status)) return Status::unavailable();
  // A death by signal, a timeout, or the non-zero exit that --fail gives for an HTTP error all end
  // here as unavailable.
  if (!WIFEXITED(wait_status) || WEXITSTATUS(wait_status) != 0) return Status::unavailable();
  return status_from_output(output);
}

void kill_running_clients() {
  std::lock_guard lock(clients().mutex);
  // A pid leaves the set only after waitid has seen its exit, while the child is unreaped, so
  // every pid here still belongs to a client.
  for (const pid_t pid : clients().pids) ::kill(pid, SIGKILL);
}

}  // namespace tonvik::updates
