/*
 * Turns the pool commands' decoded arguments into calls on the pool controller and into JSON reply
 * text. Optional worker counts become PoolOptions with defaults. Commands with nothing to return
 * answer the JSON literal null on success, and a failing Status or Result becomes the command's
 * error.
 */
#include "desktop/pool_commands.h"

#include "core/json/writer.h"
#include "desktop/pool_controller.h"

namespace tonvik::shell {
namespace {

const std::string kNull = "null";

// An unset workers count defaults to 4 and an unset analysis_workers to 0; both are narrowed from
// uint64 to size_t by a plain cast.
PoolOptions options_of(bool verify_output, std::optional<std::uint64_t> workers,
                       std::optional<std::uint64_t> analysis_workers) {
  return PoolOptions{verify_output, static_cast<std::size_t>(workers.value_or(4)),
                     static_cast<std::size_t>(analysis_workers.value_or(0))};
}

Result<std::string> null_or(Status s) {
  if (!s) return Error{s.error()};
  return kNull;
}

}  // namespace

Result<std::string> pool_validate_body(Call&, Workload workload, bool verify_output,
                                       std::optional<std::uint64_t> workers,
                                       std::optional<std::uint64_t> analysis_workers, bool timing_diagnostics) {
  const PoolOptions options = options_of(verify_output, workers, analysis_workers);
  // Options are validated before the summary is built, so a rejected combination returns only its
  // error.
  if (Status s = validate_pool_options(workload, options, timing_diagnostics); !s) return Error{s.error()};
  return json::dump(pool_validation_summary(workload, options, timing_diagnostics));
}

Result<std::string> pool_start_body(BenchState& s, Workload workload, bool verify_output,
                                    std::optional<std::uint64_t> workers,
                                    std::optional<std::uint64_t> analysis_workers, bool timing_diagnostics) {
  return null_or(start_pool(s, std::move(workload), options_of(verify_output, workers, analysis_workers),
                            timing_diagnostics));
}

Result<std::string> pool_stop_body(BenchState& s, std::optional<std::string> id) {
  return null_or(stop_pool_items(s.pooled_run, id));
}

Result<std::string> pool_select_body(BenchState& s, std::optional<std::string> id) {
  return null_or(select_pool_item(s.pooled_run, id));
}

Result<std::string> pool_export_body(BenchState& s) {
  auto path = export_pool(s.pooled_run);
  if (!path) return Error{path.error()};
  json::TextWriter w;
  // The path goes through the JSON writer, so the reply is a quoted JSON string rather than the
  // raw path.
  w.string(*path);
  return w.take();
}

}  // namespace tonvik::shell
