// ffmpeg receives a run through the leg's SDP text and decodes exactly the
// generated signal, across the sequence and timestamp wraps; its ebur128
// filter measures the received audio as the run's own analysis does.

#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "tests/desktop/peer_support.h"

namespace tonvik::test {
namespace {

// ffmpeg ends by itself two seconds after the last packet.
std::vector<std::string> ffmpeg_receiver(const std::string& sdp_path, const std::string& codec,
                                         const std::string& raw_path) {
  return {"ffmpeg", "-hide_banner", "-nostats", "-loglevel", "error", "-protocol_whitelist", "file,udp,rtp",
          "-listen_timeout", "2", "-buffer_size", "4194304", "-i", sdp_path, "-c:a", "pcm_" + codec, "-f", codec,
          "-y", raw_path};
}

// L24 comes out of ffmpeg as 32-bit samples with the 24 bits on top.
std::int64_t s32le_as_24(const std::uint8_t* b) {
  const std::int32_t v = static_cast<std::int32_t>(static_cast<std::uint32_t>(b[0]) | b[1] << 8 | b[2] << 16 |
                                                   static_cast<std::uint32_t>(b[3]) << 24);
  if ((v & 0xff) != 0) return INT64_MIN;  // never a generated value
  return v / 256;
}

std::int64_t s16le(const std::uint8_t* b) { return static_cast<std::int16_t>(b[0] | b[1] << 8); }

struct Received {
  Value snapshot;
  std::vector<std::uint8_t> pcm;
  std::map<std::uint64_t, Value> measurements;  // by measurement_frame_end, as polled during the run
};

// Describes leg A, starts ffmpeg on that SDP text, waits until it listens,
// then runs the profile and collects what ffmpeg decoded.
Received receive_with_ffmpeg(Harness& h, const Value& profile, bool verify, const TempDir& dir) {
  Received r;
  const Value described = h.ok("describe_sdp", {{"profile", profile}, {"leg", 0}});
  if (!described.is_object()) return r;
  const std::string sdp = described["sdp"].get<std::string>();
  write_text(dir.file("leg-a.sdp"), sdp);
  const bool l16 = profile["format"] == "L16";
  Peer ffmpeg(ffmpeg_receiver(dir.file("leg-a.sdp"), l16 ? "s16le" : "s32le", dir.file("out.raw")),
              dir.file("ffmpeg.log"));
  const std::uint16_t port = profile["legs"][0]["port"].get<std::uint16_t>();
  if (!wait_port_bound(port)) {
    ADD_FAILURE() << "ffmpeg never bound port " << port << "; log:\n" << ffmpeg.log();
    return r;
  }
  h.ok("start", {{"profile", profile}, {"verifyOutput", verify}});
  const Value run_sdp = h.ok("describe_run_sdp", {{"leg", 0}});
  EXPECT_EQ(run_sdp["sdp"], sdp) << "the run's own description differs from the configured one";
  EXPECT_EQ(run_sdp["scope"], "last_run");
  r.snapshot = h.wait_finished(30s, [&r](const Value& s) {
    const Value& a = s["analysis"];
    if (a["measurement"].is_object()) r.measurements[a["measurement_frame_end"].get<std::uint64_t>()] = a["measurement"];
  });
  if (!ffmpeg.wait_success(15s)) return r;
  r.pcm = read_bytes(dir.file("out.raw"));
  return r;
}

void expect_clean_run(const Value& s) {
  ASSERT_TRUE(s.is_object());
  EXPECT_TRUE(s["error"].is_null()) << s["error"];
  EXPECT_EQ(s["legs"][0]["submitted"], s["generated_packets"]);
  EXPECT_EQ(s["legs"][0]["send_errors"], 0);
  EXPECT_EQ(s["events"].back(), "Run completed");
}

struct Case {
  const char* name;
  const char* format;
  std::uint64_t frames;
  std::uint64_t channels;
  bool verify;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class FfmpegReceive : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    if (!have_program("ffmpeg")) GTEST_FAIL() << "ffmpeg is required (scripts/setup installs it)";
  }
};

TEST_P(FfmpegReceive, DecodesTheGeneratedSignalBitExactly) {
  const Case& c = GetParam();
  TempDir dir;
  Harness h;
  Value profile = profile_for(h, free_port_pair(), 1000);
  profile["format"] = c.format;
  profile["frames"] = c.frames;
  profile["channels"] = c.channels;
  const Received r = receive_with_ffmpeg(h, profile, c.verify, dir);
  ASSERT_TRUE(r.snapshot.is_object());
  expect_clean_run(r.snapshot);
  // Sequence 65500 wraps after 36 packets, timestamp 2^32 - 4096 after 4096
  // frames: both lie well inside the run (a slow host may end it early).
  const std::uint64_t frames = r.snapshot["generated_frame_end"].get<std::uint64_t>();
  EXPECT_GT(frames, 8192u);
  EXPECT_GT(r.snapshot["generated_packets"].get<std::uint64_t>(), 36u);
  const Profile p = profile_record(profile);
  const bool l16 = p.format == "L16";
  const std::uint64_t compared =
      expect_signal(p, r.pcm, l16 ? 2 : 4, frames, l16 ? s16le : s32le_as_24, std::string("ffmpeg ") + c.name);
  EXPECT_EQ(compared, frames);
}

INSTANTIATE_TEST_SUITE_P(Formats, FfmpegReceive,
                         ::testing::Values(Case{"L24_48frames", "L24", 48, 2, false},
                                           Case{"L16_48frames", "L16", 48, 2, false},
                                           Case{"L24_6frames", "L24", 6, 2, true},
                                           Case{"L16_6frames_8channels", "L16", 6, 8, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// ffmpeg's per-100 ms ebur128 values over a raw s32le stereo file: frame k
// holds the values after k + 1 blocks.
std::vector<std::map<std::string, double>> ebur128(const std::string& raw, const TempDir& dir) {
  const std::string meta = dir.file("ebur128.txt");
  run_command("ffmpeg -hide_banner -nostats -loglevel error -f s32le -ar 48000 -ch_layout stereo -i " + raw +
              " -af ebur128=peak=true:metadata=1,ametadata=mode=print:file=" + meta + " -f null - 2>&1");
  std::ifstream in(meta);
  std::vector<std::map<std::string, double>> frames;
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("frame:", 0) == 0) {
      frames.emplace_back();
    } else if (const auto eq = line.find('='); eq != std::string::npos && !frames.empty()) {
      frames.back()[line.substr(0, eq)] = std::stod(line.substr(eq + 1));
    }
  }
  return frames;
}

TEST(FfmpegLoudness, VerifiedRunMeasuresWhatFfmpegMeasuresOnTheReceivedAudio) {
  if (!have_program("ffmpeg")) GTEST_FAIL() << "ffmpeg is required (scripts/setup installs it)";
  TempDir dir;
  Harness h;
  Value profile = h.ok("defaults");
  profile["legs"][0]["port"] = free_port_pair();
  // The sender never waits for its analysis: on a stalled host the analysis
  // queue overflows and the dropped items restart the gates, so the two
  // meters would measure different audio. Such a run is repeated.
  Received r;
  for (int attempt = 0; attempt < 3; ++attempt) {
    r = receive_with_ffmpeg(h, profile, true, dir);
    ASSERT_TRUE(r.snapshot.is_object());
    if (r.snapshot["analysis_dropped_packets"] == 0) break;
  }
  expect_clean_run(r.snapshot);
  const Value& s = r.snapshot;
  ASSERT_TRUE(s["analysis"]["error"].is_null()) << s["analysis"]["error"];
  ASSERT_EQ(s["analysis_dropped_packets"], 0);

  // The received audio is the generated audio; measure that file.
  const Profile p = profile_record(profile);
  const std::uint64_t frames = s["generated_frame_end"].get<std::uint64_t>();
  expect_signal(p, r.pcm, 4, frames, s32le_as_24, "ffmpeg");
  write_text(dir.file("received.raw"), std::string(r.pcm.begin(), r.pcm.end()));
  const auto theirs = ebur128(dir.file("received.raw"), dir);

  const Value& m = s["analysis"]["measurement"];
  ASSERT_TRUE(m.is_object()) << s["analysis"].dump();
  EXPECT_EQ(m["loudness_state"], "measured");
  const std::uint64_t end = s["analysis"]["measurement_frame_end"].get<std::uint64_t>();
  ASSERT_GE(end, 3u * 48000u) << "short-term loudness needs 3 s";
  EXPECT_EQ(m["continuous_frames"], std::to_string(end));

  // Every measurement seen while the run went on, and the final one, against
  // ffmpeg's values after the same number of 100 ms blocks.
  std::size_t momentary = 0, short_term = 0, integrated = 0;
  for (const auto& [frame_end, seen] : r.measurements) {
    SCOPED_TRACE("at frame " + std::to_string(frame_end));
    ASSERT_EQ(frame_end % 4800, 0u);
    const std::size_t k = frame_end / 4800 - 1;
    ASSERT_LT(k, theirs.size());
    const auto& f = theirs[k];
    if (!seen["momentary_lufs"].is_null()) {
      EXPECT_NEAR(seen["momentary_lufs"].get<double>(), f.at("lavfi.r128.M"), 0.01);
      ++momentary;
    }
    if (!seen["short_term_lufs"].is_null()) {
      EXPECT_NEAR(seen["short_term_lufs"].get<double>(), f.at("lavfi.r128.S"), 0.01);
      ++short_term;
    }
    if (!seen["integrated_lufs"].is_null()) {
      EXPECT_NEAR(seen["integrated_lufs"].get<double>(), f.at("lavfi.r128.I"), 0.1);
      ++integrated;
    }
  }
  EXPECT_GT(momentary, 0u);
  EXPECT_GT(short_term, 0u);
  EXPECT_GT(integrated, 0u);
  EXPECT_TRUE(r.measurements.count(end) == 1 && r.measurements.at(end) == m);

  // True peak of the steady tone, at the end.
  const auto& last = theirs[end / 4800 - 1];
  for (std::size_t c = 0; c < 2; ++c) {
    const double their_db = 20.0 * std::log10(last.at("lavfi.r128.true_peaks_ch" + std::to_string(c)));
    EXPECT_NEAR(m["true_peak_dbtp"][c].get<double>(), their_db, 0.2) << "channel " << c;
  }
}

}  // namespace
}  // namespace tonvik::test
