#pragma once
// The analysis status written directly, keys in declaration order.

#include "core/json/writer.h"
#include "dsp/analysis_status.h"

namespace tonvik {

void write_json(json::Writer& w, const dsp::AnalysisStatus& status);

}  // namespace tonvik
