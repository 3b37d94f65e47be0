#pragma once
// A segment's meter: gated loudness for declared layouts, peaks only
// otherwise.

#include <variant>

#include "dsp/gated_meter.h"
#include "dsp/peak_only_meter.h"

namespace tonvik::dsp {

using LoudnessMeter = std::variant<GatedMeter, PeakOnlyMeter>;

}  // namespace tonvik::dsp
