/*
 * Checks that read_command_line picks the action and plain-launch flag from a table of argument
 * lists, and that the version and help texts match their exact strings.
 */
#include "desktop/launch.h"

#include <gtest/gtest.h>

namespace tonvik::shell {
namespace {

TEST(CommandLine, ActionsAndPlainLaunch) {
  using A = Launch::Action;
  struct Case {
    std::vector<std::string> args;
    A action;
    bool plain;
  };
  // --version beats --help in either order. Only exact spellings count, so a changed case, a
  // single dash or a trailing '=' stays Run. Any number of -psn_ arguments keep a launch plain; a
  // bare -psn, an empty argument or any other argument beside them does not.
  const Case cases[] = {
      {{}, A::Run, true},
      {{"--version"}, A::Version, false},
      {{"--help"}, A::Help, false},
      {{"--help", "--version"}, A::Version, false},
      {{"--version", "--help"}, A::Version, false},
      {{"x", "--help"}, A::Help, false},
      {{"--Version"}, A::Run, false},
      {{"-version"}, A::Run, false},
      {{"--version="}, A::Run, false},
      {{"-psn_0_12345"}, A::Run, true},
      {{"-psn_"}, A::Run, true},
      {{"-psn"}, A::Run, false},
      {{"-psn_1", "-psn_2"}, A::Run, true},
      {{"-psn_1", "--x"}, A::Run, false},
      {{"--x", "-psn_1"}, A::Run, false},
      {{""}, A::Run, false},
  };
  for (const Case& c : cases) {
    const Launch l = read_command_line(c.args);
    std::string shown;
    // Brackets make an empty argument show up as [] in a failure message.
    for (const auto& a : c.args) shown += "[" + a + "]";
    EXPECT_EQ(l.action, c.action) << shown;
    if (c.action == A::Run) {
      EXPECT_EQ(l.plain, c.plain) << shown;
    }
  }
}

TEST(CommandLine, Texts) {
  EXPECT_EQ(version_text(), "TonvikGenerator/0.1.1-beta.20261126.update1\n");
  EXPECT_EQ(help_text(), "Tonvik Test Generator; use Check for updates in the app for an advisory HTTPS check.\n");
}

}  // namespace
}  // namespace tonvik::shell
