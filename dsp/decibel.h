#pragma once
// Decibel to linear gain. Stand-in with the same arithmetic as the engine's
// shared helper, so that dsp does not depend on the core library.

#include <cmath>

namespace tonvik::dsp {

/// Linear amplitude gain of `db` decibels: 10^(db/20).
inline double db_to_gain(double db) { return std::pow(10.0, db / 20.0); }

}  // namespace tonvik::dsp
