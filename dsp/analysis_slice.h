#pragma once
// One 10 ms slice of a stream's PCM, as the analyser hands it to the slice
// analysis and the repeated-audio detector.

#include <cstdint>
#include <span>
#include <string_view>

namespace tonvik::dsp {

struct AnalysisSlice {
  std::string_view scope;              // "generated-tx"
  std::span<const std::uint8_t> pcm;   // interleaved little-endian samples; see Analyzer
  std::uint64_t epoch = 0;             // continuity resets + 1
  std::uint64_t index = 0;             // slice index within the epoch
  std::uint64_t start_frame = 0;       // media frame index of the first frame
  std::uint64_t media_time_ns = 0;     // start_frame · 10^9 / rate
  std::uint64_t frames = 0;
  std::uint64_t channels = 0;
  std::uint32_t sample_rate = 0;
  std::uint32_t source_kind = 0;
  bool is_24bit = false;
};

}  // namespace tonvik::dsp
