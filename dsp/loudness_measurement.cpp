/*
 * Builds one loudness report from a SliceAnalysis. measure() reads the analysis's meter and
 * segment identity and takes gated loudness only when the layout is declared and the meter is a
 * GatedMeter. It then copies the latest block's balance and RMS figures, converts the peaks to
 * decibels and picks a state string. to_value() writes the report as a JSON object.
 */
#include "dsp/loudness_measurement.h"

#include <cmath>
#include <string>

#include "dsp/channel_layout.h"
#include "dsp/slice_analysis.h"

namespace tonvik::dsp {

namespace {

// Loudness below this is treated as no measurement.
constexpr double kFloorLufs = -160.0;

std::optional<double> gated(const MeterReading& r) {
  // Failed readings, non-finite ones (the -infinity of silence included) and readings below -160
  // LUFS all become absent.
  if (!r.ok() || !std::isfinite(r.value) || r.value < kFloorLufs) return std::nullopt;
  return r.value;
}

std::optional<double> amplitude_db(double v) {
  // Squaring and taking 10·log10 equals 20·log10|v| for either sign, so 0.5 gives about -6.02 dB.
  // Zero, NaN and infinity give none.
  const double power = v * v;
  if (!(power > 0.0) || !std::isfinite(power)) return std::nullopt;
  return 10.0 * std::log10(power);
}

json::Value optional_number(const std::optional<double>& v) { return v ? json::Value(*v) : json::Value(nullptr); }

json::Value optional_list(const std::vector<std::optional<double>>& list) {
  json::Value a = json::Value::array();
  for (const auto& v : list) a.push_back(optional_number(v));
  return a;
}

}  // namespace

json::Value LoudnessMeasurement::to_value() const {
  json::Value o = json::Value::object();
  o["block_true_peak_dbtp"] = optional_list(block_true_peak_dbtp);
  // The frame count is written as decimal text, not as a JSON number.
  o["continuous_frames"] = std::to_string(continuous_frames);
  o["correlation"] = optional_number(correlation);
  o["imbalance_db"] = optional_number(imbalance_db);
  o["integrated_lufs"] = optional_number(integrated_lufs);
  o["integration_scope"] = std::string(integration_scope);
  o["layout"] = std::string(layout);
  o["loudness_range_lu"] = optional_number(loudness_range_lu);
  o["loudness_state"] = std::string(loudness_state);
  o["loudness_unit"] = std::string(loudness_unit);
  o["momentary_lufs"] = optional_number(momentary_lufs);
  o["reference"] = nullptr;
  o["rms_dbfs"] = optional_list(rms_dbfs);
  o["sample_peak_dbfs"] = optional_list(sample_peak_dbfs);
  o["sample_rate"] = sample_rate;
  o["short_term_lufs"] = optional_number(short_term_lufs);
  o["standard"] = std::string(standard);
  o["true_peak_dbtp"] = optional_list(true_peak_dbtp);
  return o;
}

std::optional<LoudnessMeasurement> measure(SliceAnalysis& analysis) {
  const LoudnessMeter* meter = analysis.meter();
  const SegmentIdentity* id = analysis.identity();
  if (meter == nullptr || id == nullptr) return std::nullopt;

  LoudnessMeasurement m;
  const auto layout = layout_from_code(id->layout);
  m.layout = layout ? layout_name(*layout) : std::string_view("undeclared_multichannel_peak_only");
  m.standard = "bs1770";
  m.loudness_unit = "LUFS";
  const std::uint64_t frames = analysis.continuous_frames();
  const std::uint64_t rate = id->sample_rate;
  m.continuous_frames = frames;
  m.sample_rate = id->sample_rate;

  const auto* gated_meter = std::get_if<GatedMeter>(meter);
  // Warm-up is 400 ms of frames, for example 19200 at 48 kHz. Before that, no momentary or
  // integrated reading is taken and the state is warming_up.
  const std::uint64_t warmup = rate * 4 / 10;
  if (layout && gated_meter != nullptr) {
    if (frames >= warmup) {
      m.momentary_lufs = gated(gated_meter->loudness_momentary());
      m.integrated_lufs = gated(gated_meter->loudness_global());
    }
    if (frames >= 3 * rate) m.short_term_lufs = gated(gated_meter->loudness_shortterm());
    // Loudness range needs an integrated reading and 30 s of continuous frames.
    if (m.integrated_lufs && frames >= 30 * rate) m.loudness_range_lu = gated(gated_meter->loudness_range());
  }

  if (const BlockMetrics* block = analysis.latest_block_metrics()) {
    m.correlation = block->correlation;
    m.imbalance_db = block->imbalance_db;
    m.rms_dbfs = block->rms_dbfs;
  }

  auto& block_peaks = analysis.block_true_peaks();
  m.block_true_peak_dbtp.reserve(block_peaks.size());
  for (double& p : block_peaks) {
    m.block_true_peak_dbtp.push_back(amplitude_db(p));
    // Each block peak is reset after it is read, so the next measure() reports only the peaks
    // gathered since this one.
    p = 0.0;
  }

  const std::size_t channels = static_cast<std::size_t>(id->analysed_channels);
  m.sample_peak_dbfs.reserve(channels);
  m.true_peak_dbtp.reserve(channels);
  for (std::size_t c = 0; c < channels; ++c) {
    // Sample and true peaks come from whatever meter type is held, so undeclared layouts still
    // report them. A failing read gives null.
    const auto [sp, tp] =
        std::visit([c](const auto& mt) { return std::pair{mt.sample_peak(c), mt.true_peak(c)}; }, *meter);
    m.sample_peak_dbfs.push_back(sp.ok() ? amplitude_db(sp.value) : std::nullopt);
    m.true_peak_dbtp.push_back(tp.ok() ? amplitude_db(tp.value) : std::nullopt);
  }

  // The first matching case wins: an undeclared layout, then too few frames, then whether the
  // momentary loudness survived gating.
  if (!layout) {
    m.loudness_state = "unknown_channel_layout";
  } else if (frames < warmup) {
    m.loudness_state = "warming_up";
  } else if (m.momentary_lufs) {
    m.loudness_state = "measured";
  } else {
    m.loudness_state = "below_measurement_floor_or_silence";
  }
  m.integration_scope = "current_contiguous_valid_pcm_only_reset_on_gap_epoch_or_layout_change";
  return m;
}

}  // namespace tonvik::dsp
