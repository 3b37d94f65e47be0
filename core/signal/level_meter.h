#pragma once
// The rolling level meter and short waveform of a run's status: the generated,
// pre-fault signal over the last 256 frames up to a packet.

#include <cstdint>
#include <vector>

#include "core/profile/profile.h"
#include "core/signal/signal_plan.h"

namespace tonvik {

/// The three lists the meter rewrites.
struct LevelLists {
  std::vector<double>& rms_dbfs;   // per channel
  std::vector<double>& peak_dbfs;  // per channel
  std::vector<double>& waveform;   // up to 64 points of channel 0
};

namespace sample_plan {

/// Rewrites the lists for the window of at most 256 frames ending with packet
/// n, taking the sample values from the plan.
void rolling_level(const Profile& profile, std::uint64_t n, LevelLists lists, const SignalPlan& plan);

/// The same for any status record with rms_dbfs, peak_dbfs and waveform lists.
template <class Snapshot>
void rolling_level(const Profile& profile, std::uint64_t n, Snapshot& snapshot, const SignalPlan& plan) {
  rolling_level(profile, n, LevelLists{snapshot.rms_dbfs, snapshot.peak_dbfs, snapshot.waveform}, plan);
}

}  // namespace sample_plan

/// Rewrites the lists for the window of at most 256 frames ending with packet
/// n: per channel the RMS and peak level in dBFS (-120.0 for silence), and
/// channel 0 at every frame index divisible by 4.
void rolling_level(const Profile& profile, std::uint64_t n, LevelLists lists);

/// The same for any status record with rms_dbfs, peak_dbfs and waveform lists.
template <class Snapshot>
void rolling_level(const Profile& profile, std::uint64_t n, Snapshot& snapshot) {
  rolling_level(profile, n, LevelLists{snapshot.rms_dbfs, snapshot.peak_dbfs, snapshot.waveform});
}

}  // namespace tonvik
