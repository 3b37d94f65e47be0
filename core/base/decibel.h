#pragma once
// The one conversion from decibels to linear gain. Every signal and meter path
// uses it, so that equal levels give bit-identical gains everywhere.

#include <cmath>

namespace tonvik {

/// 10^(db / 20).
inline double db_to_gain(double db) { return std::pow(10.0, db / 20.0); }

}  // namespace tonvik
