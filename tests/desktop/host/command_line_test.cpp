// The executable's command line without a display: the answered arguments
// and the start-up failure.

#include <gtest/gtest.h>

#include "tests/desktop/host/host_support.h"

namespace tonvik::test {
namespace {

TEST(Executable, VersionAndHelpAnswerWithoutAWindow) {
  const std::string version = "TonvikGenerator/0.1.1-beta.20261126.update1\n";
  const std::string help = "Tonvik Test Generator; use Check for updates in the app for an advisory HTTPS check.\n";
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  // Of --version and --help, whichever comes first decides the answer, and other arguments such as
  // "-psn_1", "--x" or "y" are ignored.
  const Case cases[] = {
      {{"--version"}, version},
      {{"--help"}, help},
      {{"--help", "--version"}, version},
      {{"--version", "--help"}, version},
      {{"-psn_1", "--help"}, help},
      {{"--x", "--version", "y"}, version},
  };
  TempDir dir;
  for (const Case& c : cases) {
    std::vector<std::string> argv = {app_path()};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    // DISPLAY and WAYLAND_DISPLAY are set empty, so exit status 0 with only the expected output
    // shows that these answers come before any display is opened.
    Process p(argv, {"DISPLAY=", "WAYLAND_DISPLAY="}, dir.file("out"), dir.file("err"));
    const auto status = p.wait(20s);
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << c.args[0];
    EXPECT_EQ(p.out(), c.out) << c.args[0];
    EXPECT_EQ(p.err(), "") << c.args[0];
  }
}

TEST(Executable, WithoutADisplayStartupFailsWith101) {
  TempDir dir;
  // No arguments, "--Version" and "-version" are not recognised, so start-up goes on and fails on
  // the missing display.
  for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"--Version"}, {"-version"}}) {
    std::vector<std::string> argv = {app_path()};
    argv.insert(argv.end(), args.begin(), args.end());
    Process p(argv, {"DISPLAY=", "WAYLAND_DISPLAY="}, dir.file("out"), dir.file("err"));
    const auto status = p.wait(30s);
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 101) << *status;
    EXPECT_EQ(p.out(), "");
    // rfind at position 0 checks that the error output starts with this prefix.
    EXPECT_EQ(p.err().rfind("Tonvik Test startup failed: ", 0), 0u) << p.err();
  }
}

}  // namespace
}  // namespace tonvik::test
