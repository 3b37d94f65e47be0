// Cross-checks of the analyser against ffmpeg: its ebur128 filter measures
// the same PCM, and its framehash muxer digests the same 100 ms windows.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "dsp/analyzer.h"
#include "dsp/repeated_audio_detector.h"
#include "tests/dsp/pcm_fixture.h"

namespace tonvik::dsp {
namespace {

using json::Value;

struct TempFile {
  // mkstemp creates a unique file, which is closed and renamed to carry the suffix; the destructor
  // removes only the suffixed path.
  explicit TempFile(const char* suffix) {
    char name[] = "/tmp/tonvik-dsp-peer-XXXXXX";
    const int fd = mkstemp(name);
    EXPECT_GE(fd, 0);
    if (fd >= 0) close(fd);
    base = name;
    path = base + suffix;
    std::rename(base.c_str(), path.c_str());
  }
  ~TempFile() { std::remove(path.c_str()); }
  std::string base, path;
};

// Runs a shell command and returns its stdout. A non-zero exit status is a test failure, and an
// empty string is returned if popen fails.
std::string run(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  while (const std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  const int status = pclose(p);
  EXPECT_EQ(status, 0) << command << "\n" << out;
  return out;
}

bool have_ffmpeg() { return std::system("ffmpeg -hide_banner -version >/dev/null 2>&1") == 0; }

// Anything other than 1 channel is treated as stereo.
std::string layout_of(std::size_t channels) { return channels == 1 ? "mono" : "stereo"; }

// ffmpeg's per-100 ms ebur128 values: frame k holds the values after k+1
// blocks of 100 ms.
std::vector<std::map<std::string, double>> ffmpeg_ebur128(const std::string& raw, std::size_t channels) {
  // With metadata=1 and ametadata printing, each "frame:" line starts a new map, and the key=value
  // lines that follow fill it; any key lines before the first frame are ignored.
  TempFile meta(".txt");
  const std::string layout = layout_of(channels);
  run("ffmpeg -hide_banner -nostats -loglevel error -f s24le -ar 48000 -ch_layout " + layout + " -i " + raw +
      " -af aformat=channel_layouts=" + layout + ",ebur128=peak=true:metadata=1,ametadata=mode=print:file=" +
      meta.path + " -f null - 2>&1");
  std::ifstream in(meta.path);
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

// Our measurements, one per 100 ms, fed in 48-frame packets.
std::vector<Value> analyse(const std::vector<std::uint8_t>& pcm, std::size_t channels) {
  auto created = Analyzer::create(channels, std::nullopt);
  EXPECT_TRUE(created.ok());
  Analyzer a = std::move(created).value();
  std::vector<Value> out;
  // 48 frames × channels × 3 bytes per 24-bit sample, so 288 bytes for stereo; the final packet
  // may be shorter.
  const std::size_t packet = 48 * channels * 3;
  const Value* last = nullptr;
  for (std::size_t off = 0, frame = 0; off < pcm.size(); off += packet, frame += 48) {
    const Status s = a.push(frame, std::span(pcm).subspan(off, std::min(packet, pcm.size() - off)));
    EXPECT_TRUE(s.ok());
    const auto st = a.status();
    // A new measurement shows up as a different pointer, since status repeats the same one until
    // the next 100 ms. The nth one must end at n × 4800 frames; the third, for example, ends at
    // 14400.
    if (st.measurement && st.measurement.get() != last) {
      last = st.measurement.get();
      EXPECT_EQ(st.measurement_frame_end, (out.size() + 1) * 4800);
      out.push_back(*st.measurement);
    }
  }
  return out;
}

std::string write_raw(const std::vector<std::uint8_t>& pcm, TempFile& file) {
  std::ofstream(file.path, std::ios::binary).write(reinterpret_cast<const char*>(pcm.data()),
                                                    static_cast<std::streamsize>(pcm.size()));
  return file.path;
}

struct Tolerances {
  double momentary = 0.01, short_term = 0.01, integrated = 0.1, range = 0.2, true_peak = 0.2;
  bool check_range = true, check_true_peak = true;
};

void compare(const std::vector<std::uint8_t>& pcm, std::size_t channels, const Tolerances& tol) {
  TempFile raw(".raw");
  write_raw(pcm, raw);
  const auto ours = analyse(pcm, channels);
  const auto theirs = ffmpeg_ebur128(raw.path, channels);
  ASSERT_FALSE(ours.empty());
  // ffmpeg may give more frames than ours; they are paired by index k, and t = (k+1)/10 s only
  // labels failure messages.
  ASSERT_GE(theirs.size(), ours.size());
  std::size_t momentary = 0, short_term = 0, integrated = 0, range = 0;
  for (std::size_t k = 0; k < ours.size(); ++k) {
    const Value& m = ours[k];
    const auto& f = theirs[k];
    const double t = static_cast<double>(k + 1) / 10.0;
    // Null values, where not enough audio has arrived yet, are skipped; the counters below require
    // each measure to be compared at least once.
    if (!m["momentary_lufs"].is_null()) {
      EXPECT_NEAR(m["momentary_lufs"].get<double>(), f.at("lavfi.r128.M"), tol.momentary) << "M at " << t << " s";
      ++momentary;
    }
    if (!m["short_term_lufs"].is_null()) {
      EXPECT_NEAR(m["short_term_lufs"].get<double>(), f.at("lavfi.r128.S"), tol.short_term) << "S at " << t << " s";
      ++short_term;
    }
    if (!m["integrated_lufs"].is_null()) {
      EXPECT_NEAR(m["integrated_lufs"].get<double>(), f.at("lavfi.r128.I"), tol.integrated) << "I at " << t << " s";
      ++integrated;
    }
    if (tol.check_range && !m["loudness_range_lu"].is_null()) {
      ++range;
      // Loudness range is counted for every measurement but compared only at the last one.
      if (k + 1 == ours.size()) {
        EXPECT_NEAR(m["loudness_range_lu"].get<double>(), f.at("lavfi.r128.LRA"), tol.range) << "LRA at " << t << " s";
      }
    }
  }
  EXPECT_GT(momentary, 0u);
  EXPECT_GT(short_term, 0u);
  EXPECT_GT(integrated, 0u);
  if (tol.check_range) {
    EXPECT_GT(range, 0u);
  }
  if (tol.check_true_peak) {
    const Value& last = ours.back();
    for (std::size_t c = 0; c < channels; ++c) {
      // The filter reports linear true peaks, so 20·log10 turns them into dBTP for each channel at
      // the last measurement's frame.
      const double theirs_db = 20.0 * std::log10(theirs[ours.size() - 1].at("lavfi.r128.true_peaks_ch" + std::to_string(c)));
      EXPECT_NEAR(last["true_peak_dbtp"][c].get<double>(), theirs_db, tol.true_peak) << "true peak ch" << c;
    }
  }
}

class Ebur128Peer : public ::testing::Test {
 protected:
  void SetUp() override {
    // A missing tool fails the test rather than skipping it.
    if (!have_ffmpeg()) FAIL() << "ffmpeg is required (scripts/setup installs it)";
  }
};

TEST_F(Ebur128Peer, DefaultToneStereo) {
  // 937.5 Hz at -18 dBFS, channels 29 table steps apart, 31 s.
  compare(test::tone_pcm(0, 31 * 48000, 2, -18.0), 2, Tolerances{});
}

TEST_F(Ebur128Peer, PlateauPairGivesTheSameRange) {
  // 1 kHz alternating every 10 s between -20 and -30 dBFS, 60 s.
  const auto pcm = test::pcm24(0, 60 * 48000, 2, [](std::uint64_t f, std::size_t c) {
    // f / 480000 switches every 10 s at 48 kHz: even blocks use amplitude 0.1 (-20 dBFS), odd ones
    // 0.1/√10 (-30 dBFS).
    const double amp = (f / 480000) % 2 == 0 ? 0.1 : 0.1 / std::sqrt(10.0);
    return test::sine(1000, amp)(f, c);
  });
  Tolerances tol;
  // Short-term and momentary values inside the 10 dB steps are compared too.
  compare(pcm, 2, tol);
}

TEST_F(Ebur128Peer, NoiseMono) {
  const auto pcm = test::pcm24(0, 12 * 48000, 1, [](std::uint64_t f, std::size_t c) { return 0.25 * test::noise(f, c); });
  Tolerances tol;
  tol.check_range = false;
  // Range is not compared for noise either.
  tol.check_true_peak = false;  // noise peaks are not steady
  compare(pcm, 1, tol);
}

TEST(FramehashPeer, WindowFingerprintsAreFfmpegSha256OfTheSameWindows) {
  if (!have_ffmpeg()) FAIL() << "ffmpeg is required (scripts/setup installs it)";
  const std::size_t channels = 2;
  const std::size_t windows = 12;
  // 12 windows of 4800 frames (100 ms) of seeded noise.
  const auto pcm = test::pcm24(0, windows * 4800, channels,
                               [](std::uint64_t f, std::size_t c) { return 0.5 * test::noise(f, c, 7); });
  RepeatedAudioDetector d;
  std::vector<std::string> ours;
  BlockMetrics none;
  // The audio is fed as 120 slices of 480 frames. After every tenth slice (s % 10 == 9), the test
  // expects last_fingerprint to cover the 100 ms window just completed.
  for (std::size_t s = 0; s < windows * 10; ++s) {
    AnalysisSlice slice;
    slice.scope = "generated-tx";
    // The byte offset is s × 480 × channels × 3, so slice 1 starts at byte 2880.
    slice.pcm = std::span(pcm).subspan(s * 480 * channels * 3, 480 * channels * 3);
    slice.epoch = 1;
    slice.index = s;
    slice.start_frame = s * 480;
    slice.frames = 480;
    slice.channels = channels;
    slice.sample_rate = 48000;
    slice.source_kind = 1;
    slice.is_24bit = true;
    d.step(slice, &none, -60.0);
    if (s % 10 == 9) {
      std::string hex;
      char b[3];
      for (const auto byte : *d.last_fingerprint()) {
        // Each byte becomes two lowercase hex digits, matching the tool's output.
        std::snprintf(b, sizeof b, "%02x", byte);
        hex += b;
      }
      ours.push_back(hex);
    }
  }
  TempFile raw(".raw");
  write_raw(pcm, raw);
  // asetnsamples groups the audio into 4800-sample frames, so each framehash line hashes one 100
  // ms window.
  const std::string out = run("ffmpeg -hide_banner -nostats -loglevel error -f s24le -ar 48000 -ch_layout stereo -i " +
                              raw.path + " -af asetnsamples=n=4800 -c:a pcm_s24le -f framehash -hash sha256 -");
  std::vector<std::string> theirs;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    // Lines starting with '#' are headers. The hash is the last comma-separated field with its
    // leading spaces stripped, and only its first 32 hex characters (16 bytes) are kept to match
    // our fingerprints.
    if (line.empty() || line[0] == '#') continue;
    const auto comma = line.rfind(',');
    std::string hash = line.substr(comma + 1);
    hash.erase(0, hash.find_first_not_of(' '));
    theirs.push_back(hash.substr(0, 32));
  }
  EXPECT_EQ(ours, theirs);
}

}  // namespace
}  // namespace tonvik::dsp
