// Status copies share their JSON objects between threads: the analysis
// thread publishes while readers copy and serialise.

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "dsp/analyzer.h"
#include "tests/dsp/pcm_fixture.h"

namespace tonvik::dsp {
namespace {

TEST(AnalysisStatusThreaded, PublishedCopiesAreReadWhileTheAnalyserGoesOn) {
  std::mutex lock;
  AnalysisStatus shared;
  std::atomic<bool> done{false};

  std::thread analysis([&] {
    auto a = std::move(Analyzer::create(2, "stereo_left_right")).value();
    for (std::uint64_t p = 0; p < 2000; ++p) {
      const auto pcm = test::tone_pcm(p * 48, 48, 2, -18.0);
      ASSERT_TRUE(a.push(p * 48, pcm).ok());
      const auto s = a.status();
      std::lock_guard g(lock);
      shared = s;
    }
    const auto s = a.finish();
    std::lock_guard g(lock);
    shared = s;
    done = true;
  });

  while (!done) {
    AnalysisStatus copy;
    {
      std::lock_guard g(lock);
      copy = shared;
    }
    // Serialising happens outside the lock, on objects the analyser may
    // still be replacing in its own copy.
    const auto text = copy.to_value().dump();
    EXPECT_FALSE(text.empty());
  }
  analysis.join();
  EXPECT_TRUE(shared.finished);
  EXPECT_EQ(shared.processed_frames, 96000u - 96000u % 480);
}

}  // namespace
}  // namespace tonvik::dsp
