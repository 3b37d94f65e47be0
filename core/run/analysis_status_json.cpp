/*
 * Writes the analysis status as one JSON object, with its shared measurement and repeated values
 * written inline or as null.
 */
#include "core/run/analysis_status_json.h"

namespace tonvik {
namespace {

// An empty pointer becomes JSON null rather than an omitted key, so the object always carries the
// same keys.
void shared_value(json::Writer& w, const std::shared_ptr<const json::Value>& v) {
  if (v) {
    w.value(*v);
  } else {
    w.null();
  }
}

}  // namespace

void write_json(json::Writer& w, const dsp::AnalysisStatus& s) {
  w.begin_object();
  w.key("measurement");
  shared_value(w, s.measurement);
  w.key("repeated");
  shared_value(w, s.repeated);
  w.key("measurement_frame_end");
  w.u64(s.measurement_frame_end);
  w.key("processed_frames");
  w.u64(s.processed_frames);
  w.key("pending_partial_frames");
  w.u64(s.pending_partial_frames);
  w.key("discarded_partial_frames");
  w.u64(s.discarded_partial_frames);
  w.key("continuity_resets");
  w.u64(s.continuity_resets);
  w.key("error");
  w.string_or_null(s.error);
  w.key("finished");
  w.boolean(s.finished);
  w.key("scope");
  w.string(s.scope);
  w.end_object();
}

}  // namespace tonvik
