// The application's window on a real X server (Xvfb): its title, the page's
// size and minimum size, the menu, a screenshot, the bridge driven from a page
// inside the window, and the shutdown on Quit and on SIGTERM.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tests/desktop/host/host_support.h"

namespace tonvik::test {
namespace {

const std::string kTitle = "Tonvik ST 2110-30/31 Test Generator";

/// A number xwininfo shows, such as "Height".
std::optional<int> x_field(const std::string& info, const std::string& name) {
  std::smatch m;
  if (!std::regex_search(info, m, std::regex("\\b" + name + ": (\\d+)\n"))) return std::nullopt;
  return std::stoi(m[1].str());
}

class Window : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!shell("command -v Xvfb xwininfo xprop xdotool import >/dev/null")) GTEST_SKIP() << "X tools missing";
    ASSERT_TRUE(xvfb_.ok()) << "Xvfb did not start";
  }

  std::unique_ptr<Process> launch(const std::string& program, std::vector<std::string> args = {"--x"}) {
    std::vector<std::string> argv = {program};
    argv.insert(argv.end(), args.begin(), args.end());
    return std::make_unique<Process>(argv, xvfb_.env(), dir_.file("out"), dir_.file("err"));
  }

  /// Runs the probe until its page reports, and answers the report line
  /// (discarded, with the failure recorded, when none came).
  nlohmann::json probe_report(std::vector<std::string> args, std::chrono::seconds timeout) {
    auto probe = launch(probe_path(), args);
    if (!probe->wait(timeout)) {
      ADD_FAILURE() << "the probe page did not report; stderr:\n" << probe->err();
      return nlohmann::json::value_t::discarded;
    }
    auto line = nlohmann::json::parse(probe->out(), nullptr, false);
    if (line.is_discarded()) ADD_FAILURE() << probe->out();
    return line;
  }

  std::string screenshot(const std::string& name) {
    const std::string path = std::string(TONVIK_BINARY_DIR) + "/" + name;
    EXPECT_TRUE(xvfb_.x("import -window root " + path)) << "screenshot failed";
    return path;
  }

  Xvfb xvfb_;
  TempDir dir_;
};

TEST_F(Window, TitleSizeMinimumSizeAndScreenshot) {
  auto app = launch(app_path());
  const auto id = xvfb_.wait_window(kTitle);
  ASSERT_TRUE(id) << app->err();
  const auto info = xvfb_.x_until("xwininfo -id " + *id, "Width: 1180\n");
  ASSERT_TRUE(info);
  EXPECT_NE(info->find("Width: 1180\n"), std::string::npos) << *info;
  // The page is 1180 x 800 (ThePageHasTheInnerSizeAndNoLessThanTheMinimum);
  // the menu bar above it adds the same height to the window and to its minimum.
  const auto height = x_field(*info, "Height");
  ASSERT_TRUE(height) << *info;
  const int menu_bar = *height - 800;
  EXPECT_GT(menu_bar, 0) << *info;
  const std::string minimum = "program specified minimum size: 900 by " + std::to_string(680 + menu_bar) + "\n";
  const auto hints = xvfb_.x_until("xprop -id " + *id + " WM_NORMAL_HINTS _NET_WM_NAME WM_CLASS", minimum);
  ASSERT_TRUE(hints);
  EXPECT_NE(hints->find(minimum), std::string::npos) << *hints;
  EXPECT_NE(hints->find("_NET_WM_NAME(UTF8_STRING) = \"" + kTitle + "\""), std::string::npos) << *hints;
  EXPECT_NE(hints->find("\"tonvik-test-generator\""), std::string::npos) << *hints;

  std::this_thread::sleep_for(2s);  // let the page paint
  const std::string shot = screenshot("desktop-window.png");
  const auto deviation = shell("convert " + shot + " -crop 1180x800+0+0 -format '%[fx:standard_deviation]' info:");
  ASSERT_TRUE(deviation);
  EXPECT_GT(std::stod(*deviation), 0.01) << "the window looks blank";

  app->signal(SIGTERM);
  const auto status = app->wait(20s);
  ASSERT_TRUE(status) << "no exit after SIGTERM";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status << app->err();
  EXPECT_EQ(app->out(), "");
}

// The page, not the whole window, has the inner size: 1180 x 800 at start,
// and no less than 900 x 680 however small the window is asked to be.
TEST_F(Window, ThePageHasTheInnerSizeAndNoLessThanTheMinimum) {
  auto probe = launch(probe_path(), {"--inner-size"});
  const auto id = xvfb_.wait_window(kTitle);
  ASSERT_TRUE(id) << probe->err();
  // The page reports its size at start and after each change: the last report.
  const auto inner = [&] {
    const std::string out = probe->out();
    const auto end = out.rfind('\n');
    if (end == std::string::npos || end == 0) return std::pair(-1, -1);
    const auto begin = out.rfind('\n', end - 1);
    const auto first = begin == std::string::npos ? 0 : begin + 1;
    const auto line = nlohmann::json::parse(out.substr(first, end - first), nullptr, false);
    if (line.is_discarded() || !line["report"]["innerWidth"].is_number()) return std::pair(-1, -1);
    return std::pair(line["report"]["innerWidth"].get<int>(), line["report"]["innerHeight"].get<int>());
  };
  struct Case {
    const char* ask;  // xdotool windowsize, or nothing at start
    std::pair<int, int> page;
  };
  const Case cases[] = {
      {nullptr, {1180, 800}},
      {"600 400", {900, 680}},
      {"1000 700", {1000, 680}},
  };
  for (const auto& c : cases) {
    if (c.ask) {
      ASSERT_TRUE(xvfb_.x("xdotool windowsize " + *id + " " + c.ask)) << c.ask;
    }
    const auto until = Clock::now() + 10s;
    while (inner() != c.page && Clock::now() < until) std::this_thread::sleep_for(100ms);
    EXPECT_EQ(inner(), c.page) << (c.ask ? c.ask : "at start") << "\n" << probe->out() << probe->err();
  }

  probe->signal(SIGTERM);
  const auto status = probe->wait(20s);
  ASSERT_TRUE(status) << "no exit after SIGTERM";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status << probe->err();
}

TEST_F(Window, MenuShowsAboutWithTitleAndVersionAndQuits) {
  auto app = launch(app_path());
  const auto id = xvfb_.wait_window(kTitle);
  ASSERT_TRUE(id) << app->err();
  // F10 opens the menu bar's first menu; its first item is About.
  ASSERT_TRUE(xvfb_.x("xdotool mousemove 600 400 click 1 sleep 0.3 key F10 sleep 0.8"));
  screenshot("desktop-menu.png");
  ASSERT_TRUE(xvfb_.x("xdotool key Return"));
  const auto about = xvfb_.wait_window("About " + kTitle, 15s);
  ASSERT_TRUE(about) << "no About window";
  std::this_thread::sleep_for(1s);
  screenshot("desktop-about.png");
  ASSERT_TRUE(xvfb_.x("xdotool key Escape sleep 0.5"));

  // Quit (Ctrl+Q) closes the window through the same shutdown as a close.
  ASSERT_TRUE(xvfb_.x("xdotool mousemove 600 400 click 1 sleep 0.3 key ctrl+q"));
  const auto status = app->wait(20s);
  ASSERT_TRUE(status) << "Quit did not end the application";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status << app->err();
}

TEST_F(Window, BridgeRoundTripFeedEventsAndPolicy) {
  auto probe = launch(probe_path(), {});
  const auto status = probe->wait(90s);
  ASSERT_TRUE(status) << "the probe page did not report; stderr:\n" << probe->err();
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << probe->err();
  const auto line = nlohmann::json::parse(probe->out(), nullptr, false);
  ASSERT_FALSE(line.is_discarded()) << probe->out();
  const auto& r = line["report"];
  ASSERT_FALSE(r.contains("failed")) << r["failed"];

  // The caller's address is taken by the host, not sent by the page.
  EXPECT_EQ(line["caller_url"], "tonvik://localhost/index.html");
  // One frozen global with exactly the contract's members.
  EXPECT_EQ(r["bridge"]["type"], "object");
  EXPECT_EQ(r["bridge"]["frozen"], true);
  EXPECT_EQ(r["bridge"]["replaced"], true);
  EXPECT_EQ(r["bridge"]["keys"], nlohmann::json::parse(R"(["Channel","invoke","listen"])"));
  EXPECT_EQ(r["bridge"]["channelJson"], R"({"c":{"__channel__":1}})");
  // Answers resolve with the JSON value; errors reject with the command layer's text.
  EXPECT_EQ(r["defaults"]["type"], "object");
  EXPECT_EQ(r["nullAnswer"], nlohmann::json::parse(R"({"value":null})"));
  EXPECT_EQ(r["unknown"]["type"], "string");
  EXPECT_NE(r["unknown"]["error"].get<std::string>().find("no_such_command"), std::string::npos);
  EXPECT_EQ(r["missingKey"]["type"], "string");
  EXPECT_NE(r["missingKey"]["error"].get<std::string>().find("`id`"), std::string::npos);
  // The update check: the answer, the stored status and the event.
  EXPECT_EQ(r["manualCheck"]["value"]["state"], "update_available");
  EXPECT_EQ(r["updateStatus"]["value"]["latest_version"], "9.0.0");
  ASSERT_GE(r["events"].size(), 1u);
  EXPECT_EQ(r["events"][0]["event"], "generator-update");
  EXPECT_EQ(r["events"][0]["payload"], r["manualCheck"]["value"]);
  // The policy header is in force: the deliberate inline script and eval were
  // refused, and nothing else was.
  EXPECT_EQ(r["inlineRan"], false);
  EXPECT_EQ(r["evalRan"], false);
  EXPECT_EQ(r["violations"].size(), 2u) << r["violations"];
  // The state feed: frames in order on the page's channel, each acknowledged.
  const auto& feed = r["feed"];
  ASSERT_FALSE(feed.contains("error")) << feed;
  ASSERT_EQ(feed["frames"].size(), 3u) << feed;
  std::uint64_t last_sequence = 0;
  for (const auto& f : feed["frames"]) {
    EXPECT_EQ(f["subscription"], feed["subscription"]);
    EXPECT_GT(f["sequence"].get<std::uint64_t>(), last_sequence);
    last_sequence = f["sequence"].get<std::uint64_t>();
    EXPECT_EQ(f["keys"], nlohmann::json::parse(R"(["data","generation","sequence","subscription"])"));
  }
  EXPECT_GT(line["first_ack_us"].get<long long>(), 0);
}

TEST_F(Window, AReloadedPageGetsNoFrameOfTheOldDocumentsSubscription) {
  const auto line = probe_report({"--reload"}, 90s);
  ASSERT_FALSE(line.is_discarded());
  const auto& r = line["report"];
  // The new document's first channel has the old subscription's id...
  ASSERT_EQ(r["channelJson"], R"({"__channel__":1})");
  EXPECT_EQ(r["stray"], 0) << "a frame of the old document reached the new one";
  // ...and the feed still serves the new document.
  ASSERT_TRUE(r["fresh"].is_object()) << r;
  EXPECT_EQ(r["fresh"]["subscription"], r["subscription"]);
  EXPECT_NE(r["subscription"], 1) << "the old subscription was not the first";
}

// The page subscribes with a channel it keeps no reference to and makes the
// collector run between frames: every frame still arrives, in order.
TEST_F(Window, AChannelThePageDroppedGetsEveryFrameAcrossCollections) {
  const auto line = probe_report({"--unheld-channel"}, 120s);
  ASSERT_FALSE(line.is_discarded());
  ASSERT_FALSE(line["report"].contains("failed")) << line["report"]["failed"];
  const auto& r = line["report"]["unheld"];
  // A collection ran early, with most frames still to come...
  ASSERT_TRUE(r["collectedAfterFrame"].is_number()) << "the collector never ran: " << r;
  EXPECT_LE(r["collectedAfterFrame"].get<int>(), 20) << r;
  // ...and none of them was lost.
  ASSERT_EQ(r["frames"].size(), 40u) << r;
  std::uint64_t last_sequence = 0;
  for (const auto& f : r["frames"]) {
    EXPECT_EQ(f["subscription"], r["subscription"]);
    EXPECT_EQ(f["sequence"].get<std::uint64_t>(), last_sequence + 1) << r;
    last_sequence = f["sequence"].get<std::uint64_t>();
  }
}

}  // namespace
}  // namespace tonvik::test

namespace tonvik::test {
namespace {

TEST_F(Window, ApplicationPageStartsCleanAndAcknowledgesTheFeed) {
  const auto line = probe_report({"--app-page", "6000"}, 90s);
  ASSERT_FALSE(line.is_discarded());
  const auto& r = line["report"];
  EXPECT_EQ(r["violations"], nlohmann::json::array()) << r["violations"];
  EXPECT_EQ(r["errors"], nlohmann::json::array()) << r["errors"];
  EXPECT_EQ(r["title"], kTitle);
  const auto& commands = line["commands"];
  const auto sent = [&](const char* name) {
    return std::find(commands.begin(), commands.end(), name) != commands.end();
  };
  EXPECT_TRUE(sent("defaults")) << commands;
  EXPECT_TRUE(sent("update_status")) << commands;
  EXPECT_TRUE(sent("observe_state")) << commands;
  EXPECT_TRUE(sent("acknowledge_state")) << commands;
  EXPECT_GT(line["first_ack_us"].get<long long>(), 0);
}

}  // namespace
}  // namespace tonvik::test

namespace tonvik::test {
namespace {

// The application's own page in the real window, driven as a user would: from
// the idle line through a loopback self-check to "Completed", with screenshots
// at the default size and at the minimum size.
TEST_F(Window, ApplicationPageRunsALoopbackSingleTestToCompleted) {
  const std::string port = std::to_string(20000 + (getpid() + 7) % 20000);
  auto probe = launch(probe_path(), {"--app-page-run", port});
  const auto id = xvfb_.wait_window(kTitle);
  ASSERT_TRUE(id) << probe->err();
  const auto until = Clock::now() + 90s;
  while (probe->out().find('\n') == std::string::npos && Clock::now() < until) std::this_thread::sleep_for(100ms);
  const auto line = nlohmann::json::parse(probe->out(), nullptr, false);
  ASSERT_FALSE(line.is_discarded()) << "the page did not report: " << probe->out() << probe->err();
  const auto& r = line["report"];
  ASSERT_FALSE(r.contains("failed")) << r["failed"];

  std::this_thread::sleep_for(500ms);
  screenshot("desktop-run-1180x800.png");
  // The page's minimum, 900 x 680, with the menu bar above it. By id: a name
  // search also finds GTK's unmapped helper window.
  const auto start = xvfb_.x("xwininfo -id " + *id);
  ASSERT_TRUE(start);
  const auto start_height = x_field(*start, "Height");
  ASSERT_TRUE(start_height) << *start;
  const std::string height = std::to_string(680 + *start_height - 800);
  ASSERT_TRUE(xvfb_.x("xdotool windowsize " + *id + " 900 " + height));
  const auto info = xvfb_.x_until("xwininfo -id " + *id, "Height: " + height + "\n");
  ASSERT_TRUE(info);
  EXPECT_NE(info->find("Width: 900\n"), std::string::npos) << *info;
  EXPECT_NE(info->find("Height: " + height + "\n"), std::string::npos) << *info;
  std::this_thread::sleep_for(1s);  // let the page lay itself out again
  screenshot("desktop-run-900x680.png");

  EXPECT_EQ(r["violations"], nlohmann::json::array()) << r["violations"];
  EXPECT_EQ(r["errors"], nlohmann::json::array()) << r["errors"];
  EXPECT_EQ(r["idleLine"], "Single test: idle · Workload: 0 running / 0 ready or scheduled · Pooled: idle");
  EXPECT_EQ(r["steps"], nlohmann::json::parse(R"(["loopback","port","duration","start"])")) << r;
  EXPECT_EQ(r.value("readiness", std::string()).rfind("Target selected.", 0), 0u) << r["readiness"];
  EXPECT_EQ(r["status"], "Completed") << r;
  EXPECT_EQ(r["message"], "Single test requested for the selected target. Native state reports actual execution.");
  EXPECT_NE(r.value("events", std::string()).find("Run completed"), std::string::npos) << r["events"];

  probe->signal(SIGTERM);
  const auto status = probe->wait(20s);
  ASSERT_TRUE(status) << "no exit after SIGTERM";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status << probe->err();
}

}  // namespace
}  // namespace tonvik::test
