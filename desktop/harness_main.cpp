// tonvik-harness: the application's commands as JSON lines on standard input,
// answers on standard output, for tests and outside checkers.
//   request: {"cmd": NAME, "args": OBJECT, "label": TEXT, "url": TEXT|null}
//   answer:  {"ok": VALUE} or {"err": MESSAGE}
// An argument {"__channel__": N} is a channel; each message sent on it is
// printed as its own line {"channel": N, "message": VALUE}, between answers.

#include <unistd.h>

#include <cerrno>
#include <iostream>
#include <mutex>
#include <string>

#include "core/base/crypto_library.h"
#include "core/json/text_reader.h"
#include "core/json/writer.h"
#include "desktop/test_state.h"
#include "desktop/command_boundary.h"
#include "desktop/commands.h"

namespace {

// Standard output, shared by the answers and the channel messages of the
// publisher thread: whole lines only.
class Output {
 public:
  bool line(std::string text) {
    text.push_back('\n');
    std::lock_guard lock(mutex_);
    std::size_t done = 0;
    while (done < text.size()) {
      const ssize_t n = ::write(STDOUT_FILENO, text.data() + done, text.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }

 private:
  std::mutex mutex_;
};

std::string error_line(std::string_view message) {
  std::string line = "{\"err\":";
  tonvik::json::append_escaped(line, message);
  line += "}";
  return line;
}

std::string handle(tonvik::shell::Managed& managed, Output& out, const std::string& line) {
  using tonvik::json::Value;
  std::string parse_error;
  auto request = tonvik::json::parse(line, &parse_error);
  if (!request) return error_line("request is not JSON: " + parse_error);
  if (!request->is_object()) return error_line("request must be a JSON object");
  auto cmd = request->find("cmd");
  if (cmd == request->end() || !cmd->is_string()) return error_line("request needs a string \"cmd\"");
  Value args = Value::object();
  if (auto a = request->find("args"); a != request->end() && !a->is_null()) {
    if (!a->is_object()) return error_line("\"args\" must be a JSON object");
    args = *a;
  }
  tonvik::shell::Caller caller;
  caller.channels = [&out](std::uint64_t id, const std::string& text) {
    return out.line("{\"channel\":" + std::to_string(id) + ",\"message\":" + text + "}");
  };
  if (auto l = request->find("label"); l != request->end()) {
    if (!l->is_string()) return error_line("\"label\" must be a string");
    caller.label = l->get<std::string>();
  }
  if (auto u = request->find("url"); u != request->end()) {
    if (u->is_null()) {
      caller.url.reset();
    } else if (u->is_string()) {
      caller.url = u->get<std::string>();
    } else {
      return error_line("\"url\" must be a string or null");
    }
  }
  auto answer = tonvik::shell::dispatch(managed, caller, cmd->get_ref<const std::string&>(), args);
  if (!answer) return error_line(answer.error());
  return "{\"ok\":" + *answer + "}";
}

// Room for the largest command argument (an 8 MiB pooled workload) and its envelope.
constexpr std::size_t kMaxLine = 16u << 20;

enum class LineRead { Line, TooLong, End };

// Reads one line without keeping more than kMaxLine bytes of it.
LineRead read_line(std::streambuf& in, std::string& line) {
  line.clear();
  bool too_long = false;
  for (;;) {
    const int c = in.sbumpc();
    if (c == std::char_traits<char>::eof()) {
      if (line.empty() && !too_long) return LineRead::End;
      break;
    }
    if (c == '\n') break;
    if (line.size() < kMaxLine) {
      line.push_back(static_cast<char>(c));
    } else {
      too_long = true;
    }
  }
  return too_long ? LineRead::TooLong : LineRead::Line;
}

// Answers every request line until end of input, then stops everything.
int serve() {
  Output out;  // outlives the feed's publisher, which prints channel messages
  tonvik::shell::Bench bench;
  tonvik::shell::UnavailableUpdates updates;
  tonvik::shell::Managed managed{bench, updates};
  std::string line;
  for (;;) {
    const LineRead r = read_line(*std::cin.rdbuf(), line);
    if (r == LineRead::End) break;
    out.line(r == LineRead::TooLong ? error_line("request line longer than 16 MiB") : handle(managed, out, line));
  }
  bench.shutdown();
  return 0;
}

}  // namespace

int main() {
  tonvik::init_crypto_library();  // before any thread exists
  std::ios::sync_with_stdio(false);
  return tonvik::shell::at_command_boundary(serve);
}
