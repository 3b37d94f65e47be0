// The start-up update check of the application: a plain launch runs one
// check with the "startup" user agent, any other launch none; and the end of
// the application during a manual check. curl is a stand-in in a private
// mount namespace; the window shows on Xvfb.

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>

#include "desktop/updates/release_host.h"
#include "tests/desktop/updates/update_namespace.h"
#include "tests/desktop/host/host_support.h"

namespace tonvik::test {
namespace {

class StartupCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root for namespaces";
    if (!shell("command -v Xvfb xwininfo import >/dev/null")) GTEST_SKIP() << "X tools missing";
    ASSERT_TRUE(ns_.ok());
    ASSERT_TRUE(ns_.install_stand_in());
    const std::string manifest = R"({"schema_version":1,"generator":{")" + std::string(updates::platform_key()) +
                                 R"(":{"version":"0.2.0","download_url":")" + updates::download_prefix() +
                                 R"(tonvik-0.2.0.tar.gz"}}})";
    ns_.stand_in_reply(manifest + "\n200", 0);
    xvfb_ = std::make_unique<Xvfb>();  // inside the namespaces
    ASSERT_TRUE(xvfb_->ok());
  }

  // Launches, waits for the window and the page, then ends it with a signal;
  // answers how many times curl ran.
  std::size_t runs_of(const std::vector<std::string>& args, const std::string& shot = "", int end_signal = SIGTERM) {
    std::vector<std::string> argv = {app_path()};
    argv.insert(argv.end(), args.begin(), args.end());
    Process app(argv, xvfb_->env(), dir_.file("out"), dir_.file("err"));
    EXPECT_TRUE(xvfb_->wait_window("Tonvik ST 2110-30/31 Test Generator")) << app.err();
    std::this_thread::sleep_for(3s);
    if (!shot.empty()) (void)xvfb_->x("import -window root " + std::string(TONVIK_BINARY_DIR) + "/" + shot);
    app.signal(end_signal);
    const auto status = app.wait(20s);
    EXPECT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << app.err();
    const std::string runs = slurp(ns_.file("runs"));
    std::remove(ns_.file("runs").c_str());
    return static_cast<std::size_t>(std::count(runs.begin(), runs.end(), '\n'));
  }

  UpdateNamespace ns_;
  std::unique_ptr<Xvfb> xvfb_;
  TempDir dir_;
};

TEST_F(StartupCheck, PlainLaunchChecksOnceWithTheStartupAgent) {
  EXPECT_EQ(runs_of({}, "desktop-update-notice.png"), 1u);
  const auto args = ns_.recorded_args();
  ASSERT_EQ(args.size(), 25u);
  EXPECT_EQ(args[23], "TonvikGenerator/0.1.1-beta.20261126.update1 (linux; x86_64) startup");
  EXPECT_EQ(args[24], updates::manifest_url());
  EXPECT_EQ(runs_of({"-psn_0_4242"}), 1u);
}

TEST_F(StartupCheck, AnyOtherLaunchDoesNotCheck) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--x"}, {"--Version"}, {"-psn"}, {"-psn_1", "--x"}}) {
    EXPECT_EQ(runs_of(args, "", SIGINT), 0u) << args[0];  // SIGINT closes the window like SIGTERM
  }
  EXPECT_TRUE(ns_.recorded_args().empty());
}

// The state letter of a process ('Z' for a zombie), or nothing once it is gone.
std::optional<char> process_state(pid_t pid) {
  const std::string stat = slurp("/proc/" + std::to_string(pid) + "/stat");
  const auto paren = stat.rfind(')');
  if (paren == std::string::npos || paren + 2 >= stat.size()) return std::nullopt;
  return stat[paren + 2];
}

// SIGTERM while "Check for updates" waits for a slow server: the window
// closes and the process ends at once instead of waiting for curl, and curl
// does not outlive it.
TEST_F(StartupCheck, TerminationDuringASlowManualCheckDoesNotWaitForIt) {
  // A session of its own keeps the client out of the group the test kills
  // after the application has ended.
  spit(ns_.file("stand-in.sh"), "echo $$ > \"$d/pid\"; exec setsid sleep 5\n");
  Process app({app_path(), "--x"}, xvfb_->env(), dir_.file("out"), dir_.file("err"));  // no start-up check
  ASSERT_TRUE(xvfb_->wait_window("Tonvik ST 2110-30/31 Test Generator")) << app.err();
  std::this_thread::sleep_for(3s);  // the page's start-up
  // The page has the focus; its first control is "Check for updates".
  ASSERT_TRUE(xvfb_->x("xdotool mousemove 600 400 key Tab sleep 0.3 key Return"));
  const auto until = Clock::now() + 10s;
  while (slurp(ns_.file("runs")).empty() && Clock::now() < until) std::this_thread::sleep_for(50ms);
  ASSERT_EQ(slurp(ns_.file("runs")), "run\n") << "the page did not start a check";
  std::this_thread::sleep_for(300ms);  // curl is asleep

  const auto sent = Clock::now();
  app.signal(SIGTERM);
  const auto status = app.wait(20s);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - sent);
  ASSERT_TRUE(status) << "no exit after SIGTERM";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status << app.err();
  EXPECT_LT(took, 3s) << "exit took " << took.count() << " ms";
  std::printf("exit %lld ms after SIGTERM\n", static_cast<long long>(took.count()));

  const std::string recorded = slurp(ns_.file("pid"));
  ASSERT_FALSE(recorded.empty());
  const pid_t client = std::stoi(recorded);
  auto state = process_state(client);
  for (int i = 0; i < 50 && state && *state != 'Z'; ++i) {
    std::this_thread::sleep_for(20ms);
    state = process_state(client);
  }
  EXPECT_TRUE(!state || *state == 'Z') << "curl still runs: " << *state;
  if (state && *state != 'Z') kill(client, SIGKILL);
}

}  // namespace
}  // namespace tonvik::test
