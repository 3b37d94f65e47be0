// libFuzzer target: arbitrary datagrams through the listener's receive pass
// (collision check, parse and observe, budget, expiry). The input is a list
// of datagrams, each prefixed by its length in two bytes (big-endian).

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <vector>

#include "core/sap/datagram.h"
#include "core/sap/listener.h"

namespace {

using namespace tonvik;

class InputIo final : public SapIo {
 public:
  std::deque<std::vector<std::uint8_t>> datagrams;
  Status revalidate() override { return {}; }
  SapReceive receive(std::span<std::uint8_t> buffer) override {
    if (datagrams.empty()) return {0, EAGAIN};
    const auto d = std::move(datagrams.front());
    datagrams.pop_front();
    const std::size_t n = std::min(d.size(), buffer.size());
    if (n > 0) std::memcpy(buffer.data(), d.data(), n);
    return {d.size(), 0};
  }
  Status send(std::span<const std::uint8_t>) override { return {}; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The table lives across inputs, like an owner's, so capacity and expiry are reached.
  static sap::SeenTable table;
  static std::int64_t seconds = 0;
  static const sap::Datagram own = [] {
    auto d = sap::build_datagram("v=0\r\no=- 1 1 IN IP4 10.0.0.1\r\n", {10, 0, 0, 1}, 0x1234, false);
    return d ? *d : sap::Datagram{};
  }();
  static std::vector<std::uint8_t> buffer(sap::kReceiveBufferBytes);

  InputIo io;
  std::size_t at = 0;
  while (at + 2 <= size) {
    const std::size_t length = std::min<std::size_t>((std::size_t{data[at]} << 8) | data[at + 1], size - at - 2);
    io.datagrams.emplace_back(data + at + 2, data + at + 2 + length);
    at += 2 + length;
  }
  seconds += data && size > 0 ? data[0] * 60 : 1;
  const sap::Instant now{std::chrono::seconds(seconds)};
  const sap::Datagram* own_list[] = {&own};
  const Status s = sap::listen_pass(io, table, own_list, buffer, [now] { return now; }, sap::kLegTexts);
  if (table.entries.size() > sap::kSeenCapacity) __builtin_trap();
  if (!s.ok() && s.error().find("capacity") != std::string::npos) table.entries.clear();
  return 0;
}
