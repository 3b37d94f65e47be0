// The workload commands through the command layer: guards in order, messages,
// re-applying, and the editor start's workload guard.

#include <gtest/gtest.h>

#include <string>

#include "core/json/text_reader.h"
#include "core/profile/profile_json.h"
#include "core/workload/workload_json.h"
#include "core/workload/workload_session.h"
#include "desktop/commands.h"
#include "desktop/state_feed.h"
#include "desktop/workload_commands.h"

namespace tonvik::shell {
namespace {

// On a parse failure this records a test failure with the parser's message and returns a default
// Value, so the assertions after it still run.
json::Value parsed(const std::string& text) {
  std::string error;
  auto v = json::parse(text, &error);
  EXPECT_TRUE(v) << error << ": " << text;
  return v ? *v : json::Value();
}

/// The reference workload with its media item sending to a port nobody uses.
Workload reference(std::uint32_t replay_ms = 1000) {
  Workload w = Workload::default_workload();
  // std::get throws if item 0 of the default workload is not a Media test; item 1 is likewise
  // expected to be a PtpReplay.
  Profile& p = std::get<tonvik::Test::Media>(w.items[0].test.value).profile;
  p.legs[0].port = 47104;
  // Callers pass 60000 when the replay must still be running through a series of checks; the
  // default 1000 lets it end soon.
  std::get<tonvik::Test::PtpReplay>(w.items[1].test.value).duration_ms = replay_ms;
  return w;
}

// Each test gets a fresh Bench and a default Caller, and every command goes through dispatch, so
// the command layer's guards and messages are what get tested.
struct WorkloadFixture : ::testing::Test {
  Bench bench;
  Caller caller;
  Result<std::string> call(std::string_view command, json::Value args = json::Value::object()) {
    return dispatch(bench, caller, command, args);
  }
  Result<std::string> configure(const Workload& w, bool verify = false) {
    json::Value args = json::Value::object();
    // The workload travels as its JSON value, and verifyOutput is what the snapshot later reports
    // as verification_enabled.
    args["workload"] = json::to_value(w);
    args["verifyOutput"] = verify;
    return call("workload_configure", args);
  }
  Result<std::string> action(const std::string& a, std::optional<std::string> id = std::nullopt) {
    json::Value args = {{"action", a}};
    // With no id, the key is left out entirely, which differs from sending an explicit null id.
    if (id) args["id"] = *id;
    return call("workload_action", args);
  }
  json::Value snapshot() {
    auto s = call("workload_snapshot");
    EXPECT_TRUE(s) << s.error();
    // The answer is parsed JSON: null when no workload is configured.
    return s ? parsed(*s) : json::Value();
  }
};

TEST_F(WorkloadFixture, DefaultAndEmptyState) {
  auto d = call("workload_default");
  ASSERT_TRUE(d);
  EXPECT_EQ(*d, json::to_text(Workload::default_workload()));
  EXPECT_EQ(*call("workload_snapshot"), "null");
  // generation counts dispatched actions; these two read-only commands leave it at zero.
  EXPECT_EQ(bench.generation(), 0u);  // neither touches the counter

  // Stopping is answered without a workload, and counts.
  EXPECT_EQ(*action("stop-all"), "null");
  EXPECT_EQ(*action("stop"), "null");
  EXPECT_EQ(*action("stop", "x"), "null");
  // Each of the three stop calls adds one, taking generation from 0 to 3.
  EXPECT_EQ(bench.generation(), 3u);
  // Everything else needs a workload, even an unknown action.
  EXPECT_EQ(action("all").error(), "Configure a workload first");
  EXPECT_EQ(action("run", "stream-1").error(), "Configure a workload first");
  EXPECT_EQ(action("Stop").error(), "Configure a workload first");
  EXPECT_EQ(bench.generation(), 6u);

  auto sdp = call("describe_workload_sdp", parsed(R"({"id":"stream-1","leg":0,"actualRun":false})"));
  // The SDP command has its own wording, "Apply" rather than "Configure".
  EXPECT_EQ(sdp.error(), "Apply a workload first");
}

TEST_F(WorkloadFixture, ActionsOnAnAppliedWorkload) {
  ASSERT_TRUE(configure(reference(60000)));
  json::Value s = snapshot();
  EXPECT_EQ(s["workload"]["name"], "Reference workload");
  EXPECT_EQ(s["items"][0]["status"], "ready");
  EXPECT_EQ(s["verification_enabled"], false);

  // Once a workload is applied, the action name is checked before the id. Matching is
  // case-sensitive, so "Stop" is unknown. After that, a missing id is refused before an unknown
  // one.
  EXPECT_EQ(action("Stop").error(), "Unknown action");
  EXPECT_EQ(action("stop").error(), "Item ID required");
  EXPECT_EQ(action("run").error(), "Item ID required");
  EXPECT_EQ(action("run", "nope").error(), "Unknown item ID");
  EXPECT_EQ(action("stop", "nope").error(), "Unknown item ID");
  // An explicit null id counts the same as a missing one.
  auto with_null_id = call("workload_action", parsed(R"({"action":"run","id":null})"));
  EXPECT_EQ(with_null_id.error(), "Item ID required");

  ASSERT_EQ(*action("run", "ptp-replay"), "null");
  // A running item is refused rather than restarted.
  EXPECT_EQ(action("run", "ptp-replay").error(), "Item already running");
  s = snapshot();
  EXPECT_EQ(s["items"][1]["status"], "running");
  EXPECT_EQ(s["items"][1]["ptp"]["scenario"], "sync-gap");

  // An active workload holds off the editor and a replacement.
  json::Value start = {{"profile", json::to_value(Profile::default_profile())}};
  // While any item runs, the workload blocks an editor start, a new configuration and Run all,
  // each with its own message.
  EXPECT_EQ(call("start", start).error(), "Stop workload before starting editor test");
  EXPECT_EQ(configure(reference()).error(), "Stop workload before replacing it");
  EXPECT_EQ(action("all").error(), "Stop active items before Run all");

  ASSERT_EQ(*action("stop", "ptp-replay"), "null");
  s = snapshot();
  // A stopped item ends as cancelled and keeps its ptp observation.
  EXPECT_EQ(s["items"][1]["status"], "cancelled");
  EXPECT_TRUE(s["items"][1]["ptp"].is_object());

  // An invalid workload keeps the applied one.
  Workload bad = reference();
  // "parallel" is not an accepted mode; the refusal leaves the applied workload and its cancelled
  // status untouched.
  bad.mode = "parallel";
  EXPECT_EQ(configure(bad).error(), "Workload requires 1..8 items and manual/concurrent/sequence/scheduled mode");
  EXPECT_EQ(snapshot()["items"][1]["status"], "cancelled");

  // Re-applying the same workload starts the statuses afresh.
  ASSERT_TRUE(configure(reference(60000), true));
  s = snapshot();
  EXPECT_EQ(s["items"][1]["status"], "ready");
  EXPECT_TRUE(s["items"][1]["ptp"].is_null());
  EXPECT_EQ(s["verification_enabled"], true);

  // "stop-all" idles it: the ready items are cancelled.
  EXPECT_EQ(*action("stop-all"), "null");
  // stop-all with nothing running still moves ready items to cancelled.
  EXPECT_EQ(snapshot()["items"][0]["status"], "cancelled");
}

TEST_F(WorkloadFixture, EditorRunHoldsOffStartsButNotStops) {
  ASSERT_TRUE(configure(reference()));
  Profile p = Profile::default_profile();
  // A port different from the reference media leg's 47104, so the editor run and the workload do
  // not send to the same port.
  p.legs[0].port = 47106;
  json::Value start = {{"profile", json::to_value(p)}};
  ASSERT_TRUE(call("start", start));
  // The editor guard comes before action-name and id checks, so the unknown "Stop" and a run with
  // no id get the same message.
  EXPECT_EQ(action("all").error(), "Stop editor test before workload action");
  EXPECT_EQ(action("Stop").error(), "Stop editor test before workload action");
  EXPECT_EQ(action("run").error(), "Stop editor test before workload action");
  EXPECT_EQ(configure(reference()).error(), "Stop editor test before configuring workload");
  // Stops always pass during an editor run, even for a single item.
  EXPECT_EQ(*action("stop-all"), "null");
  EXPECT_EQ(*action("stop", "stream-1"), "null");
  ASSERT_TRUE(call("stop"));
  // After the editor stops, item runs are accepted again.
  EXPECT_EQ(*action("run", "ptp-replay"), "null");
}

TEST_F(WorkloadFixture, ItemDescriptions) {
  ASSERT_TRUE(configure(reference()));
  auto d = call("describe_workload_sdp", parsed(R"({"id":"stream-1","leg":0,"actualRun":false})"));
  ASSERT_TRUE(d) << d.error();
  const json::Value v = parsed(*d);
  // rfind at position 0 checks a prefix: the text must begin with the description object with
  // "clock" as its first key, so key order is tested as well as content.
  EXPECT_EQ(d->rfind("{\"description\":{\"clock\":", 0), 0u) << *d;
  EXPECT_EQ(v["item_id"], "stream-1");
  EXPECT_EQ(v["description"]["scope"], "configured");
  EXPECT_EQ(v["description"]["leg"], 0);

  auto ptp = call("describe_workload_sdp", parsed(R"({"id":"ptp-replay","leg":0,"actualRun":false})"));
  // Only media items have a description; the PTP replay item is refused.
  EXPECT_EQ(ptp.error(), "Select a configured media workload item");
  auto actual = call("describe_workload_sdp", parsed(R"({"id":"stream-1","leg":0,"actualRun":true})"));
  // Nothing has run, so no actual run is kept to describe.
  EXPECT_EQ(actual.error(), "No actual media run retained for this workload item");
  auto leg = call("describe_workload_sdp", parsed(R"({"id":"stream-1","leg":2,"actualRun":false})"));
  // Only legs 0 and 1 exist.
  EXPECT_EQ(leg.error(), "Select leg A or B");

  // Only the bundled page may ask; the refusal touches nothing.
  const std::uint64_t before = bench.generation();
  // A Caller whose url is not the bundled page is refused, and the unchanged generation shows the
  // refusal comes before any counting.
  Caller other;
  other.url = "https://example.invalid/";
  auto refused = dispatch(bench, other, "describe_workload_sdp", parsed(R"({"id":"stream-1","leg":0,"actualRun":false})"));
  EXPECT_FALSE(refused);
  EXPECT_EQ(bench.generation(), before);
}

TEST(WorkloadFeed, TheFeedShowsTheObservation) {
  BenchState state;
  push::Gathered g = push::gather_state(state);
  EXPECT_TRUE(g.data["workload"].is_null());
  // With no workload, the feed carries a null workload and is not active.
  EXPECT_FALSE(g.active);

  auto described = DescribedWorkload::create(reference(60000));
  ASSERT_TRUE(described) << described.error();
  auto session = WorkloadSession::new_described(std::move(*described));
  ASSERT_TRUE(session) << session.error();
  state.workload = std::move(*session);
  g = push::gather_state(state);
  EXPECT_FALSE(g.active);
  // A value tree: keys in ascending byte order at every level.
  EXPECT_EQ(json::dump(g.data["workload"]).rfind("{\"elapsed_ms\":", 0), 0u);
  EXPECT_EQ(g.data["workload"]["workload"]["items"][1]["test"].begin().key(), "domain");

  // start_item goes to the session directly, without the command layer; one running item makes the
  // feed active.
  ASSERT_TRUE(state.workload->start_item("ptp-replay"));
  g = push::gather_state(state);
  EXPECT_TRUE(g.active);
  EXPECT_EQ(g.data["workload"]["items"][1]["status"], "running");
  EXPECT_EQ(g.data["workload"]["items"][1]["ptp"].begin().key(), "domain");
  // stop_all on the state cancels the running item and makes the feed inactive again.
  state.stop_all();
  g = push::gather_state(state);
  EXPECT_FALSE(g.active);
  EXPECT_EQ(g.data["workload"]["items"][1]["status"], "cancelled");
}

TEST(WorkloadExport, OnlyEndedAndSettledWorkloadsAreExportable) {
  const std::string refused = "Finish or Stop all workload items and wait for requested verification before export";
  // Builds an item status with a fixed id and an optional media snapshot.
  auto item = [](const char* status, std::optional<Snapshot> media = std::nullopt) {
    WorkItemStatus s;
    s.id = "x";
    s.status = status;
    s.media = std::move(media);
    return s;
  };
  // settled has verification requested and analysis finished; catching_up has verification
  // requested but analysis still going; sending is still sending.
  Snapshot settled;
  settled.verification_enabled = true;
  settled.analysis.finished = true;
  Snapshot catching_up = settled;
  catching_up.analysis.finished = false;
  Snapshot sending;
  sending.running = true;

  WorkloadSnapshot s;
  // An empty item list is refused.
  EXPECT_EQ(ensure_workload_exportable(s).error(), refused);  // no items
  // completed, cancelled and failed all count as ended, and media that is settled does not block.
  s.items = {item("completed"), item("cancelled"), item("failed", settled)};
  EXPECT_TRUE(ensure_workload_exportable(s));
  // Adding any one of these to an exportable list makes it refused: a status that has not ended,
  // unfinished requested verification, or media still running even on a cancelled item.
  for (const auto& blocking : {item("ready"), item("running"), item("completed", catching_up), item("cancelled", sending)}) {
    WorkloadSnapshot t = s;
    t.items.push_back(blocking);
    EXPECT_EQ(ensure_workload_exportable(t).error(), refused) << blocking.status;
  }
}

}  // namespace
}  // namespace tonvik::shell
