/*
 * Checks the file helpers on a real filesystem. replace_file swaps a file's whole text without
 * leaving a temporary behind, and create_file_synced makes a new file and refuses an existing one.
 * write_file creates or truncates, read_file_limited reads under a size cap, and wall_clock_stamp
 * gives the current time as decimal nanoseconds. Failures come back as the system's message with
 * the errno in parentheses. Calls that need lowered resource limits or another user run in a
 * forked child through in_child, so the test process keeps its own.
 */
#include "desktop/data_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <string>

#include "tests/desktop/harness_client.h"

namespace tonvik::shell {
namespace {

// The "." and ".." entries and the descriptor opendir itself holds are skipped, so a
// before-and-after comparison shows only leaked descriptors.
std::set<int> open_descriptors() {
  std::set<int> fds;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (const dirent* e = readdir(d)) {
      if (e->d_name[0] != '.' && std::atoi(e->d_name) != dirfd(d)) fds.insert(std::atoi(e->d_name));
    }
    closedir(d);
  }
  return fds;
}

// Runs `body` in a child process (for limits and identities that must not
// touch the test process); its exit status.
template <class F>
int in_child(F body) {
  const pid_t pid = fork();
  // The child leaves through _exit with the body's result, so it skips the parent's exit handlers
  // and gtest teardown.
  if (pid == 0) _exit(body());
  int status = 0;
  waitpid(pid, &status, 0);
  // A child killed by a signal answers 200 plus the signal number, which cannot match the 0, 1 or
  // 2 the bodies return.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 200 + WTERMSIG(status);
}

TEST(DataFiles, ReplaceWritesAndReplacesWholeLeavingNoTemporaryFile) {
  test::TempDir dir;
  const std::string path = dir.file("profile.json");
  const std::set<int> before = open_descriptors();
  ASSERT_TRUE(replace_file(path, "first"));
  EXPECT_EQ(test::read_file(path), "first");
  ASSERT_TRUE(replace_file(path, "second, longer"));
  EXPECT_EQ(test::read_file(path), "second, longer");
  // An empty text is a valid replacement and leaves an empty file.
  ASSERT_TRUE(replace_file(path, ""));
  EXPECT_EQ(test::read_file(path), "");
  // Only the target is left, with no temporary beside it.
  EXPECT_EQ(test::dir_entries(dir.path()), std::set<std::string>{"profile.json"});
  // The same descriptors are open as before, so none were leaked.
  EXPECT_EQ(open_descriptors(), before);
}

TEST(DataFiles, AFailedReplaceKeepsThePreviousFileAndRemovesItsTemporary) {
  test::TempDir dir;
  const std::string path = dir.file("profile.json");
  ASSERT_TRUE(replace_file(path, "previous"));

  // A write cut short by the file-size limit: EFBIG, not a signal.
  const int limited = in_child([&] {
    signal(SIGXFSZ, SIG_IGN);
    // With a 4-byte limit, the new text cannot be written, while the existing 8-byte "previous"
    // stays untouched.
    const rlimit limit{4, 4};
    setrlimit(RLIMIT_FSIZE, &limit);
    const Status s = replace_file(path, "a new text longer than four bytes");
    return !s && s.error() == "File too large (os error 27)" ? 0 : 1;
  });
  EXPECT_EQ(limited, 0);
  // The old content survives, and the next line shows the partial temporary was removed.
  EXPECT_EQ(test::read_file(path), "previous");
  EXPECT_EQ(test::dir_entries(dir.path()), std::set<std::string>{"profile.json"});

  // The rename fails: the target became a directory.
  const std::string blocked = dir.file("blocked");
  ASSERT_EQ(mkdir(blocked.c_str(), 0777), 0);
  // The directory is made non-empty so that renaming a file over it fails.
  ASSERT_EQ(mkdir((blocked + "/x").c_str(), 0777), 0);
  const Status s = replace_file(blocked, "text");
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error(), "Is a directory (os error 21)");
  // Only the two original entries remain, so the temporary was removed after the failed rename.
  EXPECT_EQ(test::dir_entries(dir.path()), (std::set<std::string>{"blocked", "profile.json"}));
}

TEST(DataFiles, AReadOnlyDirectoryRefusesTheSaveAndKeepsThePreviousFile) {
  test::TempDir dir;
  const std::string path = dir.file("profile.json");
  ASSERT_TRUE(replace_file(path, "previous"));
  // Without write permission on the directory, no temporary file can be created in it.
  ASSERT_EQ(chmod(dir.path().c_str(), 0555), 0);
  const int code = in_child([&] {
    // Root writes anywhere: the save runs as an ordinary user.
    if (geteuid() == 0) {
      const passwd* nobody = getpwnam("nobody");
      if (nobody == nullptr || setgid(nobody->pw_gid) != 0 || setuid(nobody->pw_uid) != 0) return 2;
    }
    const Status s = replace_file(path, "replacement");
    return !s && s.error() == "Permission denied (os error 13)" ? 0 : 1;
  });
  // Write permission is restored before any EXPECT, so TempDir can clean up even when the check
  // fails.
  chmod(dir.path().c_str(), 0755);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(test::read_file(path), "previous");
  EXPECT_EQ(test::dir_entries(dir.path()), std::set<std::string>{"profile.json"});
}

TEST(DataFiles, CreateNeverReplacesAndSyncsTheWholeText) {
  test::TempDir dir;
  const std::string path = dir.file("a.sdp");
  // A fixed mask makes the resulting mode independent of the runner's.
  const mode_t old_mask = umask(022);
  ASSERT_TRUE(create_file_synced(path, "v=0\r\n"));
  umask(old_mask);
  EXPECT_EQ(test::read_file(path), "v=0\r\n");
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  // A second create on the same path is refused, and the next check shows the first text was not
  // touched.
  const Status again = create_file_synced(path, "other");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "File exists (os error 17)");
  EXPECT_EQ(test::read_file(path), "v=0\r\n");
}

TEST(DataFiles, WriteCreatesOrTruncates) {
  test::TempDir dir;
  const std::string path = dir.file("tx-result-1.json");
  ASSERT_TRUE(write_file(path, "long first text"));
  // The shorter text truncates the file, so nothing of the longer text remains.
  ASSERT_TRUE(write_file(path, "short"));
  EXPECT_EQ(test::read_file(path), "short");
  // A missing parent directory is not created, and the call fails.
  const Status missing = write_file(dir.file("no/such.json"), "x");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
}

TEST(DataFiles, ReadsAtMostOneByteMoreThanTheLimit) {
  test::TempDir dir;
  const std::string path = dir.file("f");
  // The sizes straddle the 100-byte limit: 100 is accepted, while 101 and 5000 get the caller's
  // message.
  for (const std::size_t size : {0u, 1u, 99u, 100u, 101u, 5000u}) {
    ASSERT_TRUE(write_file(path, std::string(size, 'x')));
    const auto r = read_file_limited(path, 100, "Too large");
    if (size <= 100) {
      ASSERT_TRUE(r) << size << ": " << r.error();
      EXPECT_EQ(r->size(), size);
    } else {
      ASSERT_FALSE(r) << size;
      EXPECT_EQ(r.error(), "Too large");
    }
  }
  // An endless device is too large at once; a FIFO without a writer reads as empty.
  const auto endless = read_file_limited("/dev/zero", 100, "Too large");
  ASSERT_FALSE(endless);
  EXPECT_EQ(endless.error(), "Too large");
  const std::string fifo = dir.file("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // A FIFO with no writer gives end of file at once, so the result is an empty text instead of a
  // block.
  const auto empty = read_file_limited(fifo, 100, "Too large");
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_EQ(*empty, "");

  const auto missing = read_file_limited(dir.file("missing"), 100, "Too large");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
  // Opening a directory is refused with the system's error text.
  const auto directory = read_file_limited(dir.path(), 100, "Too large");
  ASSERT_FALSE(directory);
  EXPECT_EQ(directory.error(), "Is a directory (os error 21)");
}

TEST(DataFiles, WallClockStampIsNanosecondsSinceTheEpoch) {
  timespec before{};
  clock_gettime(CLOCK_REALTIME, &before);
  const auto stamp = wall_clock_stamp();
  ASSERT_TRUE(stamp);
  ASSERT_EQ(stamp->find_first_not_of("0123456789"), std::string::npos) << *stamp;
  const unsigned long long ns = std::stoull(*stamp);
  // The earlier clock reading in nanoseconds; the stamp must not be before it and must be less
  // than 60 seconds after it.
  const unsigned long long from = static_cast<unsigned long long>(before.tv_sec) * 1'000'000'000ull + before.tv_nsec;
  EXPECT_GE(ns, from);
  EXPECT_LT(ns - from, 60'000'000'000ull);
}

}  // namespace
}  // namespace tonvik::shell
