#pragma once
// A validated, read-only view of one slice's interleaved PCM.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace tonvik::dsp {

struct PcmView {
  std::string_view scope;
  std::span<const std::uint8_t> pcm;
  std::uint64_t epoch = 0;
  std::uint64_t index = 0;
  std::uint64_t next_index = 0;
  std::uint64_t start_frame = 0;
  std::uint64_t media_time_ns = 0;
  std::uint64_t frames = 0;
  std::uint64_t channels = 0;
  std::uint64_t bytes_per_frame = 0;
  std::uint64_t bytes_per_sample = 0;  // 3 for 24-bit samples, 2 otherwise
  std::uint64_t start_frame_offset = 0;
  std::uint64_t byte_offset = 0;
  std::uint32_t sample_rate = 0;
  std::uint32_t source_kind = 0;
  bool is_24bit = false;
  bool big_endian = false;  // always false: samples are little-endian

  /// Sample `channel` of `frame` as a float in [-1, 1): 24-bit values divided
  /// by 2^23, 16-bit values by 2^15.
  [[nodiscard]] double sample(std::uint64_t frame, std::uint64_t channel) const;

  /// Decodes `count` frames of `channel` from `first_frame` on into `out`.
  void decode_channel(std::uint64_t channel, std::uint64_t first_frame, std::size_t count,
                      double* out) const;
};

/// A view over plain interleaved little-endian PCM, for meters fed outside
/// the slice analysis (tests, tools).
[[nodiscard]] PcmView make_pcm_view(std::span<const std::uint8_t> pcm, std::uint64_t channels,
                                    std::uint32_t sample_rate, bool is_24bit);

}  // namespace tonvik::dsp
