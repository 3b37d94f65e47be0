/*
 * Turns an analyser status snapshot into a JSON object and compares two snapshots field by field.
 * The shared measurement and repeated-audio objects count as equal when both point to the same
 * object or hold equal JSON.
 */
#include "dsp/analysis_status.h"

namespace tonvik::dsp {

namespace {

bool same_json(const std::shared_ptr<const json::Value>& a, const std::shared_ptr<const json::Value>& b) {
  // The same pointer, including both null, is equal without reading contents; exactly one null is
  // unequal.
  if (a == b) return true;
  if (!a || !b) return false;
  return *a == *b;
}

}  // namespace

json::Value AnalysisStatus::to_value() const {
  json::Value o = json::Value::object();
  o["measurement"] = measurement ? *measurement : json::Value(nullptr);
  o["repeated"] = repeated ? *repeated : json::Value(nullptr);
  o["measurement_frame_end"] = measurement_frame_end;
  o["processed_frames"] = processed_frames;
  o["pending_partial_frames"] = pending_partial_frames;
  o["discarded_partial_frames"] = discarded_partial_frames;
  o["continuity_resets"] = continuity_resets;
  o["error"] = error ? json::Value(*error) : json::Value(nullptr);
  o["finished"] = finished;
  // Copied into an owned string, since the field is only a view.
  o["scope"] = std::string(scope);
  return o;
}

bool operator==(const AnalysisStatus& a, const AnalysisStatus& b) {
  return same_json(a.measurement, b.measurement) && same_json(a.repeated, b.repeated) &&
         a.measurement_frame_end == b.measurement_frame_end && a.processed_frames == b.processed_frames &&
         a.pending_partial_frames == b.pending_partial_frames &&
         a.discarded_partial_frames == b.discarded_partial_frames && a.continuity_resets == b.continuity_resets &&
         a.error == b.error && a.finished == b.finished && a.scope == b.scope;
}

}  // namespace tonvik::dsp
