/*
 * Saves SDP descriptions as new files in the application data directory. Each command body obtains
 * a description (from the editor run, a freshly configured editor description, or the workload),
 * and export_answer writes it through write_sdp_export and wraps it with the file's path into a
 * JSON answer. write_sdp_export accepts only names ending in ".sdp" whose stem holds ASCII
 * letters, digits, '-' and '_', and it inserts a fresh description id so that every export gets
 * its own file.
 */
#include "desktop/sdp_export.h"

#include "core/json/value.h"
#include "core/json/writer.h"
#include "core/run/run.h"
#include "core/workload/workload_session.h"
#include "desktop/app_data_dir.h"
#include "desktop/data_files.h"

namespace tonvik::shell {
namespace {

// Explicit ASCII ranges, so the result does not depend on locale or on the signedness of char.
bool valid_stem_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

}  // namespace

Result<std::string> write_sdp_export(const std::string& dir, const SdpDescription& description) {
  const std::string& name = description.filename;
  constexpr std::string_view kSuffix = ".sdp";
  if (name.size() <= 3 || !name.ends_with(kSuffix)) return Error{"Invalid SDP filename"};
  // Example: "leg-1.sdp" gives the stem "leg-1", and the file becomes "leg-1-export-{id}.sdp".
  const std::string_view stem = std::string_view(name).substr(0, name.size() - kSuffix.size());
  for (char c : stem) {
    if (!valid_stem_byte(c)) return Error{"Invalid SDP filename"};
  }
  // A new identity per call keeps repeated exports of the same description from sharing a path.
  auto id = new_description_id();
  if (!id) return Error{id.error()};
  const std::string path = data_file_path(dir, std::string(stem) + "-export-" + u128_to_string(*id) + ".sdp");
  // The file is created and synced before its path is answered; any failure returns the system's
  // text instead.
  if (Status written = create_file_synced(path, description.sdp); !written) return Error{written.error()};
  return path;
}

namespace {

// Writes the description into the data directory; the answer object with its
// description and the file's path.
Result<json::Value> export_answer(const SdpDescription& description) {
  auto dir = ensure_app_data_dir();
  if (!dir) return Error{dir.error()};
  auto path = write_sdp_export(*dir, description);
  if (!path) return Error{path.error()};
  json::Value answer = json::Value::object();
  answer["description"] = json::to_value(description);
  answer["path"] = *path;
  return answer;
}

}  // namespace

Result<std::string> export_sdp_body(BenchState& s, std::optional<Profile> profile, std::uint64_t leg,
                                    bool actual_run) {
  std::optional<SdpDescription> description;
  // With actual_run, any supplied profile is ignored.
  if (actual_run) {
    if (!s.editor_run) return Error{"No actual run to describe"};
    auto d = s.editor_run->sdp(leg);
    if (!d) return Error{d.error()};
    description = std::move(*d);
  } else {
    if (!profile) return Error{"A configured profile is required"};
    // The profile and leg are checked before configure_description changes the editor description.
    if (auto checked = checked_sdp(*profile, leg); !checked) return Error{checked.error()};
    auto session = s.configure_description(*profile);
    if (!session) return Error{session.error()};
    auto d = session->describe(leg, false);
    if (!d) return Error{d.error()};
    description = std::move(*d);
  }
  auto answer = export_answer(*description);
  if (!answer) return Error{answer.error()};
  return json::dump(*answer);
}

Result<std::string> export_workload_sdp_body(BenchState& s, std::string id, std::uint64_t leg, bool actual_run) {
  if (!s.workload) return Error{"Apply a workload first"};
  auto description = s.workload->sdp(id, leg, actual_run);
  if (!description) return Error{description.error()};
  auto answer = export_answer(*description);
  if (!answer) return Error{answer.error()};
  (*answer)["item_id"] = std::move(id);
  return json::dump(*answer);
}

}  // namespace tonvik::shell
