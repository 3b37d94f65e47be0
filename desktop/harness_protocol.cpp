/*
 * Parses one harness request line and checks its shape field by field. It builds the Caller from
 * the label, the url and the channel sender, then passes cmd and args to dispatch. Every failure,
 * from the parse to the command body, becomes an {"err": ...} line. A success wraps the body's
 * JSON text as {"ok": ...}.
 */
#include "desktop/harness_protocol.h"

#include "core/json/text_reader.h"
#include "core/json/writer.h"

namespace tonvik::shell {

std::string error_line(std::string_view message) {
  std::string line = "{\"err\":";
  json::append_escaped(line, message);
  line += "}";
  return line;
}

std::string handle_request_line(Managed& managed, const ChannelSender& channels, const std::string& line) {
  using json::Value;
  std::string parse_error;
  auto request = json::parse(line, &parse_error);
  if (!request) return error_line("request is not JSON: " + parse_error);
  if (!request->is_object()) return error_line("request must be a JSON object");
  auto cmd = request->find("cmd");
  if (cmd == request->end() || !cmd->is_string()) return error_line("request needs a string \"cmd\"");
  Value args = Value::object();
  // A missing or null args becomes an empty object; any other value that is not an object is
  // refused.
  if (auto a = request->find("args"); a != request->end() && !a->is_null()) {
    if (!a->is_object()) return error_line("\"args\" must be a JSON object");
    args = *a;
  }
  Caller caller;
  caller.channels = channels;
  if (auto l = request->find("label"); l != request->end()) {
    if (!l->is_string()) return error_line("\"label\" must be a string");
    caller.label = l->get<std::string>();
  }
  if (auto u = request->find("url"); u != request->end()) {
    // A null url clears the caller's url, while an absent key leaves the Caller's default.
    if (u->is_null()) {
      caller.url.reset();
    } else if (u->is_string()) {
      caller.url = u->get<std::string>();
    } else {
      return error_line("\"url\" must be a string or null");
    }
  }
  auto answer = dispatch(managed, caller, cmd->get_ref<const std::string&>(), args);
  if (!answer) return error_line(answer.error());
  // The answer is spliced in as raw text, so it must already be valid JSON.
  return "{\"ok\":" + *answer + "}";
}

}  // namespace tonvik::shell
