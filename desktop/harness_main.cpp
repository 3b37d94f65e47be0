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
#include "desktop/command_boundary.h"
#include "desktop/commands.h"
#include "desktop/harness_protocol.h"
#include "desktop/test_state.h"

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
  const tonvik::shell::ChannelSender channels = [&out](std::uint64_t id, const std::string& text) {
    return out.line("{\"channel\":" + std::to_string(id) + ",\"message\":" + text + "}");
  };
  std::string line;
  for (;;) {
    const LineRead r = read_line(*std::cin.rdbuf(), line);
    if (r == LineRead::End) break;
    out.line(r == LineRead::TooLong ? tonvik::shell::error_line("request line longer than 16 MiB") : tonvik::shell::handle_request_line(managed, channels, line));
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
