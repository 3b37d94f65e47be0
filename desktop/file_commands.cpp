/*
 * Saves and loads the profile and workload records in the application data directory, and exports
 * finished results as time-stamped JSON files. save_record validates the record, writes it as
 * indented JSON and checks its size against the same limit that load_record enforces, then
 * replaces the file. load_record reads the file within that limit, parses it and validates it
 * again. The export bodies first check that the run or workload can be exported. Every written
 * file is answered as its path in JSON string form.
 */
#include "desktop/file_commands.h"

#include "core/json/read.h"
#include "core/json/writer.h"
#include "core/profile/profile_json.h"
#include "core/run/run.h"
#include "core/signal/duration_evidence.h"
#include "core/signal/recipes.h"
#include "core/workload/workload_json.h"
#include "core/workload/workload_session.h"
#include "core/workload/workload_snapshot.h"
#include "desktop/app_data_dir.h"
#include "desktop/data_files.h"
#include "desktop/workload_commands.h"

namespace tonvik::shell {

std::string path_answer(const std::string& path) {
  std::string out;
  // append_escaped writes the path as a quoted, escaped JSON string, so the answer is valid
  // compact JSON.
  json::append_escaped(out, path);
  return out;
}

namespace {

// A saved record's file, with the size its load accepts.
struct RecordFile {
  // The file's name inside the data directory.
  std::string_view name;
  // The largest byte count accepted on save and on load alike.
  std::size_t limit;
  // The message answered when the text exceeds the limit.
  std::string_view too_large;
};

constexpr RecordFile kProfileFile{"profile.json", kProfileFileLimit, "Profile too large"};
constexpr RecordFile kWorkloadFile{"workload.json", kWorkloadFileLimit, "Workload too large"};

// Validates, then replaces the file in the data directory whole. A text its
// load would refuse is not written: the save would destroy the previous file
// and leave one that can never be loaded.
template <class Record>
Result<std::string> save_record(const Record& record, const RecordFile& file) {
  if (Status valid = record.validate(); !valid) return Error{valid.error()};
  const std::string text = json::to_text(record, json::Layout::Indented);
  // Example: a profile whose indented text is 16385 bytes is refused here, because
  // read_file_limited with kProfileFileLimit would refuse it on load.
  if (text.size() > file.limit) return Error{std::string(file.too_large)};
  auto dir = ensure_app_data_dir();
  if (!dir) return dir;
  const std::string path = data_file_path(*dir, file.name);
  if (Status written = replace_file(path, text); !written) return Error{written.error()};
  return path_answer(path);
}

// Reads (bounded), parses and validates a saved record; answers its JSON form.
template <class Record>
Result<std::string> load_record(const RecordFile& file) {
  auto dir = ensure_app_data_dir();
  if (!dir) return dir;
  auto text = read_file_limited(data_file_path(*dir, file.name), file.limit, file.too_large);
  if (!text) return text;
  // Parsing alone is not enough: the parsed record is validated again, so a hand-edited file with
  // well-formed but invalid values is refused.
  auto record = json::from_text<Record>(*text);
  if (!record) return Error{record.error()};
  if (Status valid = record->validate(); !valid) return Error{valid.error()};
  // The answer is compact JSON, while the saved file is indented.
  return json::to_text(*record);
}

}  // namespace

Result<std::string> save_profile_body(Call&, Profile profile) { return save_record(profile, kProfileFile); }

Result<std::string> load_profile_body(Call&) { return load_record<Profile>(kProfileFile); }

Result<std::string> workload_save_body(Call&, Workload workload) { return save_record(workload, kWorkloadFile); }

Result<std::string> workload_load_body(Call&) { return load_record<Workload>(kWorkloadFile); }

Result<std::string> export_result_body(BenchState& s) {
  if (!s.editor_run) return Error{"No run to export"};
  Snapshot snapshot = s.editor_run->snapshot();
  // A verified run must also have finished its analysis. An unverified run can be exported as soon
  // as it has stopped.
  if (snapshot.running || (snapshot.verification_enabled && !snapshot.analysis.finished)) {
    return Error{"Stop or complete the run before exporting"};
  }
  auto dir = ensure_app_data_dir();
  if (!dir) return dir;
  // The profile used here is the one recorded by the last successful start.
  if (!s.single_context) return Error{"No profile"};
  const Profile& profile = *s.single_context;

  json::Value result = json::Value::object();
  result["profile"] = json::to_value(profile);
  result["recipe"] = recipes::to_value(recipes::recipe_info(profile.recipe));
  // The duration evidence is computed from the profile and the snapshot's generated_frame_end.
  result["recipe_duration_evidence"] = duration_evidence(profile, snapshot.generated_frame_end);
  result["result"] = json::to_value(snapshot);
  // The file is named tx-result- followed by the nanosecond stamp and .json.
  auto path = write_stamped_json(*dir, "tx-result-", json::dump(result, json::Layout::Indented));
  if (!path) return path;
  return path_answer(*path);
}

Result<std::string> workload_export_body(BenchState& s) {
  if (!s.workload) return Error{"No workload"};
  const WorkloadSnapshot snapshot = s.workload->snapshot();
  // ensure_workload_exportable decides from the snapshot whether export is allowed, and its
  // message is answered as it is.
  if (Status exportable = ensure_workload_exportable(snapshot); !exportable) return Error{exportable.error()};
  auto dir = ensure_app_data_dir();
  if (!dir) return dir;
  auto path = write_stamped_json(*dir, "workload-result-", json::to_text(snapshot, json::Layout::Indented));
  if (!path) return path;
  return path_answer(*path);
}

}  // namespace tonvik::shell
