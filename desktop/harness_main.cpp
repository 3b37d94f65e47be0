// tonvik-harness: the application's commands as JSON lines on standard input,
// answers on standard output, for tests and outside checkers.
//   request: {"cmd": NAME, "args": OBJECT, "label": TEXT, "url": TEXT|null}
//   answer:  {"ok": VALUE} or {"err": MESSAGE}
// An argument {"__channel__": N} is a channel; each message sent on it is
// printed as its own line {"channel": N, "message": VALUE}, between answers.
// Without a network the update check answers "unavailable". A test may set
// TONVIK_HARNESS_UPDATE to the JSON of the status every check finds; the
// harness then checks once at start-up like a plain launch, and its event is
// printed as {"event": NAME, "payload": VALUE}.

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/base/crypto_library.h"
#include "core/base/product.h"
#include "core/json/value.h"
#include "desktop/command_boundary.h"
#include "desktop/commands.h"
#include "desktop/harness_protocol.h"
#include "desktop/test_state.h"
#include "desktop/update_owner.h"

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

// The status a test wants every update check to find, or nothing.
std::optional<tonvik::updates::Status> fixed_update_status() {
  const char* text = std::getenv("TONVIK_HARNESS_UPDATE");
  if (text == nullptr) return std::nullopt;
  const auto v = tonvik::json::Value::parse(text, nullptr, false);
  const auto optional_text = [&v](const char* key) -> std::optional<std::string> {
    if (!v.contains(key) || v[key].is_null()) return std::nullopt;
    return v[key].get<std::string>();
  };
  if (!v.is_object() || !v.contains("state") || !v["state"].is_string()) {
    std::cerr << "TONVIK_HARNESS_UPDATE is not a status object\n";
    std::exit(2);
  }
  try {
    return tonvik::updates::Status{v["state"].get<std::string>(), std::string(tonvik::product::kVersion),
                                   optional_text("latest_version"), optional_text("download_url")};
  } catch (const std::exception&) {
    std::cerr << "TONVIK_HARNESS_UPDATE has a version or address that is not text\n";
    std::exit(2);
  }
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
  // Outlives the feed's publisher and the start-up check's thread, which print lines.
  static Output out;
  tonvik::shell::Bench bench;
  tonvik::shell::UnavailableUpdates unavailable;
  std::shared_ptr<tonvik::updates::Owner> owner;
  if (const auto status = fixed_update_status()) {
    owner = std::make_shared<tonvik::updates::Owner>([status](bool) { return *status; });
    tonvik::updates::spawn_startup_check(owner, [](std::string_view event, const std::string& payload) {
      out.line("{\"event\":\"" + std::string(event) + "\",\"payload\":" + payload + "}");
    });
  }
  tonvik::shell::Managed managed{bench, owner ? static_cast<tonvik::shell::UpdateCheck&>(*owner) : unavailable};
  const tonvik::shell::ChannelSender channels = [](std::uint64_t id, const std::string& text) {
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
