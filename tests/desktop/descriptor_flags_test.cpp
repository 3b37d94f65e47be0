// Every descriptor the harness holds is close-on-exec (the update check
// starts a child process): checked from outside through /proc after the
// subsystems have opened theirs.

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "tests/core/net/udp_sink.h"
#include "tests/desktop/harness_client.h"

namespace tonvik::test {
namespace {

// Descriptors (above the three standard ones) of `pid` without close-on-exec,
// with what they point at; `checked` counts those looked at.
std::vector<std::string> without_cloexec(pid_t pid, int& checked) {
  std::vector<std::string> bad;
  const std::string dir = "/proc/" + std::to_string(pid) + "/fdinfo";
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) {
    ADD_FAILURE() << "cannot list " << dir;
    return bad;
  }
  while (const dirent* e = readdir(d)) {
    if (e->d_name[0] == '.' || std::atoi(e->d_name) <= 2) continue;
    std::ifstream info(dir + "/" + e->d_name);
    std::string key;
    std::string flags;
    while (info >> key && key != "flags:") {
    }
    if (!(info >> flags)) continue;  // closed meanwhile
    ++checked;
    if ((std::stoul(flags, nullptr, 8) & O_CLOEXEC) != 0) continue;
    char target[256] = {};
    const std::string link = "/proc/" + std::to_string(pid) + "/fd/" + e->d_name;
    (void)!readlink(link.c_str(), target, sizeof target - 1);
    bad.push_back(std::string(e->d_name) + " -> " + target);
  }
  closedir(d);
  return bad;
}

TEST(Descriptors, EveryHarnessDescriptorIsCloseOnExecAfterAVerifiedRun) {
  const test::UdpSink sink;

  // Whatever started this test may have left descriptors open without the
  // flag; they would pass into the harness and are not its own.
  if (DIR* d = opendir("/proc/self/fd")) {
    while (const dirent* e = readdir(d)) {
      const int fd = std::atoi(e->d_name);
      if (e->d_name[0] != '.' && fd > 2 && fd != dirfd(d)) fcntl(fd, F_SETFD, fcntl(fd, F_GETFD) | FD_CLOEXEC);
    }
    closedir(d);
  }

  Harness h;
  const Value profile = profile_for(h, sink.port(), 400);
  ASSERT_TRUE(profile.is_object());
  ASSERT_TRUE(h.ok("start", {{"profile", profile}, {"verifyOutput", true}}).is_null());
  // While the run's sockets are open, and after the analysis (and its digest) finished.
  int checked = 0;
  EXPECT_EQ(without_cloexec(h.pid(), checked), std::vector<std::string>{});
  EXPECT_GT(checked, 0) << "the running leg's socket";
  const Value s = h.wait_finished();
  ASSERT_TRUE(s.is_object());
  EXPECT_FALSE(s["analysis"]["repeated"].is_null());
  ASSERT_TRUE(h.ok("interfaces").is_array());
  EXPECT_EQ(without_cloexec(h.pid(), checked), std::vector<std::string>{});
}

}  // namespace
}  // namespace tonvik::test
