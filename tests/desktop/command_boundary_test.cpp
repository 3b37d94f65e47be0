/*
 * Checks at_command_boundary, which runs a command body and returns its value. When any exception
 * escapes the body, it writes a fixed line to stderr and exits with code 101. Death tests cover
 * standard exception types and a thrown int. A further test starts the real harness as a child
 * under an address-space limit and feeds it an oversized command, so that a genuine allocation
 * failure must take the same exit rather than an abort.
 */
#include "desktop/command_boundary.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <fstream>
#include <new>
#include <stdexcept>
#include <string>

#include "tests/desktop/harness_client.h"

namespace tonvik::shell {
namespace {

TEST(CommandBoundary, AnswersWhatTheBodyAnswers) {
  EXPECT_EQ(at_command_boundary([] { return std::string("ok"); }), "ok");
}

TEST(CommandBoundaryDeathTest, AnythingThrownTakesTheFatalPath) {
  // With the threadsafe style, gtest re-executes the test binary for each death check instead of
  // forking the current process as it stands.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(at_command_boundary([]() -> int { throw std::bad_alloc(); }), ::testing::ExitedWithCode(101),
              "^command failed unexpectedly\n$");
  EXPECT_EXIT(at_command_boundary([]() -> int { throw std::logic_error("broken"); }), ::testing::ExitedWithCode(101),
              "^command failed unexpectedly\n$");
  // A value that is not an exception object is caught and handled the same way.
  EXPECT_EXIT(at_command_boundary([]() -> int { throw 7; }), ::testing::ExitedWithCode(101),
              "^command failed unexpectedly\n$");
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// An allocation failure inside the harness (a 15 MiB request of numbers
// under a 192 MiB address-space limit) ends it through the fatal path, not
// through std::terminate's abort.
TEST(CommandBoundary, AnAllocationFailureEndsTheHarnessThroughTheFatalPath) {
  test::TempDir dir;
  const std::string err = dir.file("stderr");
  const std::string in = dir.file("stdin");
  {
    std::string line = R"({"cmd":"defaults","args":{"x":[0)";
    // The line grows to 15 MiB (15 << 20 bytes) of ",0" pairs; reserving up front avoids repeated
    // reallocation while it is built in the parent.
    line.reserve(15u << 20);
    while (line.size() < (15u << 20)) line += ",0";
    line += "]}}\n";
    // The "e" mode flag opens the file close-on-exec, so this handle is not inherited by the
    // harness.
    FILE* f = fopen(in.c_str(), "we");
    ASSERT_NE(f, nullptr);
    fwrite(line.data(), 1, line.size(), f);
    fclose(f);
  }
  const std::string path = test::harness_path();
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The 192 MiB limit is set only in the child, so the test process keeps its own address space.
    const rlimit limit{192u << 20, 192u << 20};
    setrlimit(RLIMIT_AS, &limit);
    // Exit codes 126 and 127 mark setup or exec failures, so they cannot be mistaken for the
    // harness's 101.
    if (!freopen(in.c_str(), "r", stdin) || !freopen("/dev/null", "w", stdout) || !freopen(err.c_str(), "w", stderr)) {
      _exit(126);
    }
    execl(path.c_str(), path.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  // The wait is bounded at 60 seconds, so a harness that hangs fails the test instead of blocking
  // it.
  const auto status = test::wait_for_exit(pid, std::chrono::seconds(60));
  ASSERT_TRUE(status) << "harness did not end";
  // An end by signal, such as an abort, fails here before the exit code is compared.
  ASSERT_TRUE(WIFEXITED(*status)) << "ended by signal " << WTERMSIG(*status);
  EXPECT_EQ(WEXITSTATUS(*status), 101);
  std::ifstream text(err);
  const std::string written((std::istreambuf_iterator<char>(text)), std::istreambuf_iterator<char>());
  EXPECT_EQ(written, "command failed unexpectedly\n");
}
#endif

}  // namespace
}  // namespace tonvik::shell
