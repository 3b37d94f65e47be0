/*
 * Tests Profile's defaults, its derived packet quantities, validate and conflicts_with. Each
 * validation case starts from the default profile, applies one change through run_cases and
 * compares the single message that validate returns, or expects success when the message is empty.
 * Only the first failing check is reported, so several cases also fix the order of the checks:
 * general bounds before the AM824 rule, layout size before AM824, external authorization before
 * the mode check, and leg A before leg B.
 */
#include "core/profile/profile.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

namespace tonvik {
namespace {

// One message covers all the basic bounds: format, rate, 1 to 8 channels, packet size, duration,
// level, payload type and recipe name.
const std::string kBounds =
    "Invalid profile: L16/L24/AM824 PCM, 48kHz, 1\u20138 channels, bounded packet/duration/level and known recipe "
    "required";
const std::string kLayoutName = "Unknown explicit channel layout";
const std::string kLayoutSize = "Declared channel layout does not match channel count";
const std::string kAm824 = "AM824 PCM profile requires 48 frames and 2/4/6 channels";
const std::string kStereo = "This Monitor channel alarm recipe requires stereo";
const std::string kMonoStereo = "This qualified loudness/peak recipe requires mono or stereo";
const std::string kDestination = "Invalid destination IPv4 address";
const std::string kExternal = "External destination requires explicit bounded-test authorization";
const std::string kMode = "Destination IP and unicast/multicast mode disagree or are unsupported";
const std::string kSource = "Select a current source interface and local IPv4 address";
const std::string kNoLeg = "Enable at least one leg";
const std::string kWindow = "Invalid leg port or bounded fault window (every must be zero or >=2)";
const std::string kPorts = "A/B ports must differ";
const std::string kEither = "Use either scheduled faults or legacy every-N controls on each leg";
const std::string kSchedule =
    "Fault schedules: <=64 non-overlapping per-leg packet ranges; delay1..100ms, sequence +/-32767, timestamp "
    "+/-48000; other values zero";

TEST(Profile, DefaultsAndDerivedQuantities) {
  const Profile p = Profile::default_profile();
  EXPECT_TRUE(p.validate().ok());
  EXPECT_EQ(p.name, "Stereo reference");
  // 288 bytes is 48 frames × 2 channels × 3 bytes, and 12 more bytes of header give 300. 48 frames
  // at 48 kHz last 1 ms, so a 5000 ms run has 5000 packets of 1,000,000 ns each.
  EXPECT_EQ(p.payload_bytes(), 288u);
  EXPECT_EQ(p.packet_bytes(), 300u);
  EXPECT_EQ(p.packet_count(), 5000u);
  EXPECT_EQ(p.packet_period_ns(), 1'000'000u);
  EXPECT_EQ(p.timestamp, 4294967296u - 4096u);
  // Sequence wraps at packet 36; the timestamp of packet 86 is 32.
  EXPECT_EQ(static_cast<std::uint16_t>(p.sequence + 36), 0);
  // Adding 86 × 48 = 4128 samples to 2^32 - 4096 wraps around to 32.
  EXPECT_EQ(static_cast<std::uint32_t>(p.timestamp + 86u * 48u), 32u);
  EXPECT_FALSE(p.legs[1].enabled);
  EXPECT_EQ(p.legs[1].port, 5006);

  Profile q = p;
  q.duration_ms = 1;
  EXPECT_EQ(q.packet_count(), 1u);
  // With 6 frames the period is 6/48 ms, or 125000 ns, so 1 ms holds 8 packets and 60000 ms holds
  // 480000. The last packet, 479999, begins at 59999.875 ms, and packet_media_ms truncates that to
  // 59999.
  q.frames = 6;
  EXPECT_EQ(q.packet_count(), 8u);
  EXPECT_EQ(q.packet_period_ns(), 125'000u);
  q.duration_ms = 60000;
  EXPECT_EQ(q.packet_count(), 480'000u);
  EXPECT_EQ(q.packet_media_ms(479'999), 59'999u);
}

struct Case {
  const char* what;
  std::function<void(Profile&)> change;
  std::string message;  // empty: valid
};

// On an unexpected failure the error text is printed with the case name; on an expected failure
// the exact message is compared.
void run_cases(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    Profile p = Profile::default_profile();
    c.change(p);
    const Status s = p.validate();
    if (c.message.empty()) {
      EXPECT_TRUE(s.ok()) << c.what << ": " << s.error();
    } else {
      EXPECT_FALSE(s.ok()) << c.what;
      if (!s.ok()) {
        EXPECT_EQ(s.error(), c.message) << c.what;
      }
    }
  }
}

TEST(ProfileValidate, BasicBoundsAndShape) {
  // The edges shown here: a name may be 0 to 128 bytes, the level -90 to 0 dBFS with -0.0 accepted
  // and NaN refused, and the payload type 96 to 127. AM824 with 8 channels gives 48 × 8 × 4 = 1536
  // payload bytes and fails the general bounds before the AM824 rule, while 3 channels pass the
  // bounds and fail that rule. A quad layout on 3 AM824 channels reports the layout size first.
  run_cases({
      {"name of 128 bytes", [](Profile& p) { p.name = std::string(128, 'x'); }, ""},
      {"name of 129 bytes", [](Profile& p) { p.name = std::string(129, 'x'); }, kBounds},
      {"empty name", [](Profile& p) { p.name.clear(); }, ""},
      {"lower-case format", [](Profile& p) { p.format = "l24"; }, kBounds},
      {"no channels", [](Profile& p) { p.channels = 0; }, kBounds},
      {"9 channels", [](Profile& p) { p.channels = 9; }, kBounds},
      {"8 channels L24", [](Profile& p) { p.channels = 8; }, ""},
      {"frames 7", [](Profile& p) { p.frames = 7; }, kBounds},
      {"duration 0", [](Profile& p) { p.duration_ms = 0; }, kBounds},
      {"duration 60001", [](Profile& p) { p.duration_ms = 60001; }, kBounds},
      {"level -90", [](Profile& p) { p.level_dbfs = -90; }, ""},
      {"level 0", [](Profile& p) { p.level_dbfs = 0; }, ""},
      {"level -0", [](Profile& p) { p.level_dbfs = -0.0; }, ""},
      {"level -90.000001", [](Profile& p) { p.level_dbfs = -90.000001; }, kBounds},
      {"level 0.000001", [](Profile& p) { p.level_dbfs = 0.000001; }, kBounds},
      {"level NaN", [](Profile& p) { p.level_dbfs = std::nan(""); }, kBounds},
      {"payload type 95", [](Profile& p) { p.payload_type = 95; }, kBounds},
      {"payload type 128", [](Profile& p) { p.payload_type = 128; }, kBounds},
      {"unknown recipe", [](Profile& p) { p.recipe = "Tone"; }, kBounds},
      {"AM824 8ch (1536 bytes)", [](Profile& p) { p.format = "AM824"; p.channels = 8; }, kBounds},
      {"AM824 3ch", [](Profile& p) { p.format = "AM824"; p.channels = 3; }, kAm824},
      {"AM824 24 frames", [](Profile& p) { p.format = "AM824"; p.frames = 24; }, kAm824},
      {"AM824 6ch", [](Profile& p) { p.format = "AM824"; p.channels = 6; }, ""},
      {"empty layout", [](Profile& p) { p.channel_layout = ""; }, kLayoutName},
      {"capital layout", [](Profile& p) { p.channel_layout = "Stereo_left_right"; }, kLayoutName},
      {"surround71 with 8", [](Profile& p) { p.channels = 8; p.channel_layout = "surround71"; }, ""},
      {"surround71 with 7", [](Profile& p) { p.channels = 7; p.channel_layout = "surround71"; }, kLayoutSize},
      {"layout before AM824", [](Profile& p) { p.format = "AM824"; p.channels = 3; p.channel_layout = "quad"; },
       kLayoutSize},
      {"true-peak mono", [](Profile& p) { p.recipe = "true-peak"; p.channels = 1; }, ""},
      {"true-peak 3ch", [](Profile& p) { p.recipe = "true-peak"; p.channels = 3; }, kMonoStereo},
      {"imbalance mono", [](Profile& p) { p.recipe = "imbalance"; p.channels = 1; }, kStereo},
      {"phase-inversion 4ch", [](Profile& p) { p.recipe = "phase-inversion"; p.channels = 4; }, kStereo},
  });
}

TEST(ProfileValidate, LegsInOrder) {
  run_cases({
      {"bad destination", [](Profile& p) { p.legs[0].destination_ip = "localhost"; }, kDestination},
      {"0.0.0.0 without authorization", [](Profile& p) { p.legs[0].destination_ip = "0.0.0.0"; }, kExternal},
      {"0.0.0.0 with authorization",
       [](Profile& p) { p.legs[0].destination_ip = "0.0.0.0"; p.allow_external = true; }, kMode},
      {"broadcast", [](Profile& p) { p.legs[0].destination_ip = "255.255.255.255"; p.allow_external = true; }, kMode},
      {"127.255.255.255 is loopback", [](Profile& p) { p.legs[0].destination_ip = "127.255.255.255"; }, ""},
      {"multicast without authorization",
       [](Profile& p) { p.legs[0].destination_ip = "239.1.2.3"; p.legs[0].destination_mode = "multicast"; },
       kExternal},
      {"multicast with authorization",
       [](Profile& p) {
         p.legs[0].destination_ip = "239.1.2.3";
         p.legs[0].destination_mode = "multicast";
         p.allow_external = true;
       },
       ""},
      {"multicast address in unicast mode",
       [](Profile& p) { p.legs[0].destination_ip = "239.1.2.3"; p.allow_external = true; }, kMode},
      {"mode with capital", [](Profile& p) { p.legs[0].destination_mode = "Unicast"; }, kMode},
      {"source 0.0.0.0", [](Profile& p) { p.legs[0].interface.local_ip = {0, 0, 0, 0}; }, kSource},
      {"id of 129 bytes", [](Profile& p) { p.legs[0].interface.id = std::string(129, 'i'); }, kSource},
      {"empty id passes", [](Profile& p) { p.legs[0].interface.id.clear(); }, ""},
      {"disabled leg B not judged by step 7", [](Profile& p) { p.legs[1].destination_ip = "bad"; }, ""},
      {"leg A before leg B",
       [](Profile& p) {
         p.legs[1].enabled = true;
         p.legs[1].destination_ip = "bad";
         p.legs[0].interface.local_ip = {0, 0, 0, 0};
       },
       kSource},
      {"no leg", [](Profile& p) { p.legs[0].enabled = false; }, kNoLeg},
      {"disabled leg B with port 0", [](Profile& p) { p.legs[1].port = 0; }, kWindow},
      {"window past duration", [](Profile& p) { p.legs[0].fault_end_ms = 5001; }, kWindow},
      {"window reversed", [](Profile& p) { p.legs[1].fault_start_ms = 3001; }, kWindow},
      {"drop every 1", [](Profile& p) { p.legs[0].drop_every = 1; }, kWindow},
      {"duplicate every 2", [](Profile& p) { p.legs[0].duplicate_every = 2; }, ""},
      {"equal ports and destinations", [](Profile& p) { p.legs[1].enabled = true; p.legs[1].port = 5004; }, kPorts},
      {"equal ports, other destination",
       [](Profile& p) {
         p.legs[1].enabled = true;
         p.legs[1].port = 5004;
         p.legs[1].destination_ip = "127.0.0.2";
       },
       ""},
  });
}

// A and B build a fault on leg 0 or leg 1, with an optional kind and value. sixty_four holds the
// ranges 0–5, 10–15 and so on up to 630–635, all on leg A and none overlapping.
TEST(ProfileValidate, FaultSchedules) {
  auto with = [](std::vector<ScheduledFault> faults) {
    return [faults](Profile& p) { p.faults = faults; };
  };
  const auto A = [](std::uint64_t s, std::uint64_t e, FaultKind k = FaultKind::BurstLoss, std::int32_t v = 0) {
    return ScheduledFault{0, s, e, k, v};
  };
  const auto B = [](std::uint64_t s, std::uint64_t e, FaultKind k = FaultKind::BurstLoss, std::int32_t v = 0) {
    return ScheduledFault{1, s, e, k, v};
  };
  std::vector<ScheduledFault> sixty_four;
  for (std::uint64_t i = 0; i < 64; ++i) sixty_four.push_back(A(i * 10, i * 10 + 5));
  std::vector<ScheduledFault> sixty_five = sixty_four;
  // The 65th fault is on leg B, yet the set is still refused, so the limit of 64 counts the faults
  // of both legs together.
  sixty_five.push_back(B(0, 1));
  // Ranges exclude their end: an end equal to the packet count, 5000, passes, and so do ranges
  // that touch at 10, while an empty range fails. Legacy every-N settings clash only with faults
  // on the same leg, disabled leg B included, and a fault on leg 2 is reported as a schedule
  // error. The accepted values are a delay of 1 to 100, a nonzero sequence offset from -32768 to
  // 32767, and a timestamp offset up to ±48000. Reorder needs 0, and duplicate accepts 0.
  run_cases({
      {"legacy on leg A, fault on B",
       [&](Profile& p) { p.legs[0].drop_every = 2; p.faults = {B(0, 10)}; }, ""},
      {"legacy on leg A, fault on A", [&](Profile& p) { p.legs[0].drop_every = 2; p.faults = {A(0, 10)}; }, kEither},
      {"legacy on disabled B, fault on B", [&](Profile& p) { p.legs[1].duplicate_every = 3; p.faults = {B(0, 1)}; },
       kEither},
      {"fault on leg 2 goes to the schedule", [&](Profile& p) {
         p.legs[0].drop_every = 2;
         p.faults = {ScheduledFault{2, 0, 1, FaultKind::BurstLoss, 0}};
       }, kSchedule},
      {"end at packet count", with({A(0, 5000)}), ""},
      {"end past packet count", with({A(0, 5001)}), kSchedule},
      {"empty range", with({A(7, 7)}), kSchedule},
      {"touching ranges", with({A(0, 10), A(10, 20)}), ""},
      {"overlapping ranges", with({A(0, 10), A(9, 20)}), kSchedule},
      {"same range on both legs", with({A(0, 10), B(0, 10)}), ""},
      {"overlap of different kinds", with({A(0, 10, FaultKind::Delay, 5), A(5, 6, FaultKind::Reorder)}), kSchedule},
      {"64 faults", with(sixty_four), ""},
      {"65 faults", with(sixty_five), kSchedule},
      {"delay 0", with({A(0, 1, FaultKind::Delay, 0)}), kSchedule},
      {"delay 100", with({A(0, 1, FaultKind::Delay, 100)}), ""},
      {"delay 101", with({A(0, 1, FaultKind::Delay, 101)}), kSchedule},
      {"sequence -32768", with({A(0, 1, FaultKind::SequenceOffset, -32768)}), ""},
      {"sequence 32768", with({A(0, 1, FaultKind::SequenceOffset, 32768)}), kSchedule},
      {"sequence 0", with({A(0, 1, FaultKind::SequenceOffset, 0)}), kSchedule},
      {"timestamp 48000", with({A(0, 1, FaultKind::TimestampOffset, 48000)}), ""},
      {"timestamp -48001", with({A(0, 1, FaultKind::TimestampOffset, -48001)}), kSchedule},
      {"reorder 1", with({A(0, 1, FaultKind::Reorder, 1)}), kSchedule},
      {"duplicate 0", with({A(0, 1, FaultKind::Duplicate, 0)}), ""},
  });
}

// Two profiles conflict when an enabled leg of one has the same destination and port as an enabled
// leg of the other. This holds for leg B against leg A as well, in either order. The same port at
// a different address is not a conflict.
TEST(Profile, ConflictsWith) {
  Profile a = Profile::default_profile();
  Profile b = Profile::default_profile();
  EXPECT_TRUE(a.conflicts_with(b));  // same ssrc
  b.ssrc = 7;
  EXPECT_TRUE(a.conflicts_with(b));  // same destination and port on leg A
  b.legs[0].port = 6000;
  EXPECT_FALSE(a.conflicts_with(b));
  b.legs[1].enabled = true;
  b.legs[1].port = 5004;  // B of the second meets A of the first
  EXPECT_TRUE(a.conflicts_with(b));
  EXPECT_TRUE(b.conflicts_with(a));
  b.legs[1].enabled = false;  // a common destination on a disabled leg does not count
  EXPECT_FALSE(a.conflicts_with(b));
  b.legs[0].port = 5004;
  b.legs[0].destination_ip = "127.0.0.2";  // same port, other address
  EXPECT_FALSE(a.conflicts_with(b));
}

}  // namespace
}  // namespace tonvik
