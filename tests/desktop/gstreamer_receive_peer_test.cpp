// GStreamer receives a run (udpsrc with the caps of the leg's SDP text, its
// jitter buffer and the L16/L24 depayloader) and writes exactly the generated
// signal, across the sequence and timestamp wraps.

#include <gtest/gtest.h>

#include <regex>

#include "tests/desktop/peer_support.h"

namespace tonvik::test {
namespace {

// Fields read from the SDP text; the port stays 0 and the strings stay empty when a line is
// missing, after ADD_FAILURE has already been recorded.
struct RtpCaps {
  std::uint16_t port = 0;
  std::string caps;
  std::string encoding;
};

// The receiver's caps come from the media and rtpmap lines of the SDP text.
RtpCaps caps_from_sdp(const std::string& sdp) {
  RtpCaps out;
  std::smatch m;
  // Both patterns need CRLF line ends; the rtpmap groups are payload, encoding (only L16 or L24),
  // clock rate and channel count.
  const std::regex media(R"(m=audio (\d+) RTP/AVP (\d+)\r\n)");
  const std::regex rtpmap(R"(a=rtpmap:(\d+) (L16|L24)/(\d+)/(\d+)\r\n)");
  if (!std::regex_search(sdp, m, media)) {
    ADD_FAILURE() << "no media line in\n" << sdp;
    return out;
  }
  out.port = static_cast<std::uint16_t>(std::stoul(m[1]));
  const std::string payload = m[2];
  // Only the first rtpmap line is matched, so it must name the payload of the media line or the
  // parse fails.
  if (!std::regex_search(sdp, m, rtpmap) || m[1] != payload) {
    ADD_FAILURE() << "no rtpmap line for payload " << payload << " in\n" << sdp;
    return out;
  }
  out.encoding = m[2];
  // For "m=audio 5004 RTP/AVP 97" and "a=rtpmap:97 L24/48000/2" this gives
  // "application/x-rtp,media=(string)audio,clock-rate=(int)48000,encoding-name=(string)L24,channels=(int)2,payload=(int)97".
  out.caps = "application/x-rtp,media=(string)audio,clock-rate=(int)" + m[3].str() + ",encoding-name=(string)" +
             out.encoding + ",channels=(int)" + m[4].str() + ",payload=(int)" + payload;
  return out;
}

// The three bytes go into the top of an int32 so that b[0]'s sign bit becomes the sign; the low
// byte is zero, so dividing by 256 is exact: FF FF FE gives 0xFFFFFE00, which is -512, then -2.
std::int64_t s24be(const std::uint8_t* b) {
  const std::int32_t v = static_cast<std::int32_t>(static_cast<std::uint32_t>(b[0]) << 24 | b[1] << 16 | b[2] << 8);
  return v / 256;
}

// The int16 cast makes the high bit the sign: 80 00 gives -32768.
std::int64_t s16be(const std::uint8_t* b) { return static_cast<std::int16_t>(b[0] << 8 | b[1]); }

// The format, frames and channels values are written into the profile; name labels the
// instantiated test.
struct Case {
  const char* name;
  const char* format;
  std::uint64_t frames;
  std::uint64_t channels;
};

// Makes gtest print the case's name instead of its raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class GstreamerReceive : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    // A missing gst-launch-1.0 fails the test rather than skipping it.
    if (!have_program("gst-launch-1.0")) GTEST_FAIL() << "gst-launch-1.0 is required (scripts/setup installs it)";
  }
};

TEST_P(GstreamerReceive, WritesTheGeneratedSignalBitExactly) {
  const Case& c = GetParam();
  TempDir dir;
  Harness h;
  Value profile = profile_for(h, free_port_pair(), 1000);
  profile["format"] = c.format;
  profile["frames"] = c.frames;
  profile["channels"] = c.channels;
  const Value described = h.ok("describe_sdp", {{"profile", profile}, {"leg", 0}});
  ASSERT_TRUE(described.is_object());
  const RtpCaps caps = caps_from_sdp(described["sdp"].get<std::string>());
  ASSERT_EQ(caps.port, profile["legs"][0]["port"]);
  ASSERT_EQ(caps.encoding, c.format);

  const std::string raw = dir.file("out.raw");
  // With -e, SIGINT makes gst-launch-1.0 send EOS so filesink can finish; the depayloader's name
  // is built from the encoding, such as rtpL24depay.
  Peer gst({"gst-launch-1.0", "-e", "-q", "udpsrc", "port=" + std::to_string(caps.port), "buffer-size=4194304",
            "caps=" + caps.caps, "!", "rtpjitterbuffer", "!", "rtp" + caps.encoding + "depay", "!", "filesink",
            "buffer-mode=unbuffered", "location=" + raw},
           dir.file("gst.log"));
  // The run starts only once udpsrc is listening, so no early packets are lost.
  ASSERT_TRUE(wait_port_bound(caps.port)) << "GStreamer never bound its port; log:\n" << gst.log();
  h.ok("start", {{"profile", profile}, {"verifyOutput", false}});
  const Value s = h.wait_finished();
  ASSERT_TRUE(s.is_object());
  // The jitter buffer holds packets for a while: wait until the file has
  // everything the run sent, then end with an EOS.
  const Profile p = profile_record(profile);
  const bool l16 = p.format == "L16";
  const std::uint64_t frames = s["generated_frame_end"].get<std::uint64_t>();
  // Bytes per frame are channels times 2 for L16 or 3 for L24: 10000 stereo L24 frames make 60000
  // bytes.
  const std::uintmax_t expected = frames * p.channels * (l16 ? 2 : 3);
  const auto until = Clock::now() + 15s;
  std::error_code ec;
  while (Clock::now() < until && std::filesystem::file_size(raw, ec) < expected) std::this_thread::sleep_for(20ms);
  gst.signal(SIGINT);
  ASSERT_TRUE(gst.wait_success(15s));

  EXPECT_TRUE(s["error"].is_null());
  // Leg 0 submitted every generated packet.
  EXPECT_EQ(s["legs"][0]["submitted"], s["generated_packets"]);
  EXPECT_EQ(s["legs"][0]["send_errors"], 0);
  EXPECT_GT(frames, 8192u);  // past the timestamp wrap at 4096 frames
  expect_signal(p, read_bytes(raw), l16 ? 2 : 3, frames, l16 ? s16be : s24be, std::string("GStreamer ") + c.name);
}

// The 6-frame cases and the mono case use the same check as the 48-frame ones.
INSTANTIATE_TEST_SUITE_P(Formats, GstreamerReceive,
                         ::testing::Values(Case{"L24_48frames", "L24", 48, 2}, Case{"L16_48frames", "L16", 48, 2},
                                           Case{"L24_6frames", "L24", 6, 2}, Case{"L16_6frames_mono", "L16", 6, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tonvik::test
