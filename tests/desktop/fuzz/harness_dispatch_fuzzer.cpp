// libFuzzer target over the harness's request lines: JSON text, the request
// envelope, argument reading, guards and every command's body, except those
// that start network traffic, write a new file per call or run the update
// client. One state persists across inputs, as in a long session.
//
// An input starting with '{' is a whole request line. Otherwise its first byte
// picks a command of the table, its second byte the caller, and the rest is
// the argument object's text, so that every command is reached.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>

#include "core/json/text_reader.h"
#include "desktop/command_table.h"
#include "desktop/harness_protocol.h"

namespace {

using namespace tonvik::shell;

const std::set<std::string, std::less<>> kSkipped = {
    "start",         "sap_enable",  "sap_set_enable", "workload_action",    "workload_configure", "pool_start",
    "export_sdp",    "export_result", "workload_export", "export_workload_sdp", "pool_export",
    "check_for_updates",
};

struct Session {
  Bench bench;
  UnavailableUpdates updates;
  Managed managed{bench, updates};
  ChannelSender channels = [](std::uint64_t, const std::string& text) { return !text.empty(); };
};

Session& session() {
  static Session* s = [] {
    // Saves and loads stay in a directory of their own.
    char dir[] = "/tmp/tonvik-fuzz-XXXXXX";
    if (mkdtemp(dir) != nullptr) setenv("TONVIK_TEST_DATA_DIR", dir, 1);
    return new Session;
  }();
  return *s;
}

bool skipped(const std::string& line) {
  std::string error;
  auto v = tonvik::json::parse(line, &error);
  if (!v || !v->is_object()) return false;
  auto cmd = v->find("cmd");
  return cmd != v->end() && cmd->is_string() && kSkipped.count(cmd->get_ref<const std::string&>()) > 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::string line;
  if (data[0] == '{') {
    line.assign(reinterpret_cast<const char*>(data), size);
  } else {
    if (size < 2) return 0;
    const auto& table = command_table();
    const Command& c = table[data[0] % table.size()];
    static const char* const kCallers[] = {
        "",
        R"(,"label":"other")",
        R"(,"url":null)",
        R"(,"url":"https://tonvik.localhost/?x")",
    };
    line = R"({"cmd":")" + std::string(c.name) + R"(","args":)" +
           std::string(reinterpret_cast<const char*>(data) + 2, size - 2) + kCallers[data[1] % 4] + "}";
  }
  if (skipped(line)) return 0;
  const std::string answer = handle_request_line(session().managed, session().channels, line);
  // Every answer is one JSON object with "ok" or "err".
  std::string error;
  auto v = tonvik::json::parse(answer, &error);
  if (!v || !v->is_object() || v->size() != 1 || (!v->contains("ok") && !v->contains("err"))) abort();
  return 0;
}
