#pragma once
// Feeds generated 10 ms slices into a slice analysis.

#include <cstdint>
#include <functional>
#include <vector>

#include "dsp/analysis_slice.h"
#include "tests/dsp/pcm_fixture.h"

namespace tonvik::dsp::test {

struct SliceSource {
  explicit SliceSource(std::size_t channel_count = 2) : channels(channel_count) {}

  std::size_t channels = 2;
  std::uint64_t epoch = 1;
  std::uint64_t index = 0;
  std::uint64_t frame = 0;
  std::uint32_t source_kind = 1;
  std::vector<std::uint8_t> bytes;

  /// The next slice of fn; its PCM lives in `bytes` until the next call.
  AnalysisSlice next(const std::function<double(std::uint64_t, std::size_t)>& fn) {
    bytes = pcm24(frame, 480, channels, fn);
    return current();
  }
  /// The next slice of given raw bytes.
  AnalysisSlice next_raw(std::vector<std::uint8_t> raw) {
    bytes = std::move(raw);
    return current();
  }
  AnalysisSlice current() {
    AnalysisSlice s;
    s.scope = "generated-tx";
    s.pcm = bytes;
    s.epoch = epoch;
    s.index = index++;
    s.start_frame = frame;
    s.media_time_ns = frame * 1000000000 / 48000;
    s.frames = 480;
    s.channels = channels;
    s.sample_rate = 48000;
    s.source_kind = source_kind;
    s.is_24bit = true;
    frame += 480;
    return s;
  }
};

}  // namespace tonvik::dsp::test
