// Datagrams per second on loopback: one multi-datagram call per batch against
// one send call per datagram, with the default profile's 300-byte packets.
// The receiver is never read, so both paths pay the same (dropping) receive cost.

#include <arpa/inet.h>
#include <sys/socket.h>

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "core/net/socket_options.h"
#include "core/net/transport.h"
#include "native/udp_batch/udp_batch.h"

namespace {

using namespace tonvik;

constexpr std::size_t kDatagramBytes = 300;

// The receiver is bound to an ephemeral loopback port, which is read back into port (0 if it could
// not be read); the sender is a Transport bound from the loopback address to the same address.
struct Loopback {
  Fd receiver = platform::open_udp_socket();
  Transport sender;
  std::uint16_t port = 0;

  Loopback() {
    (void)platform::bind_ipv4(receiver, {127, 0, 0, 1}, 0);
    std::optional<platform::Ipv4Endpoint> local;
    (void)platform::local_address(receiver, local);
    port = local ? local->port : 0;
    auto opened = platform::bind_udp_source({"loopback", std::nullopt, {127, 0, 0, 1}, {127, 0, 0, 1}});
    if (opened) sender = std::move(*opened);
  }
};

void BM_BatchSender(benchmark::State& state) {
  Loopback link;
  const auto count = static_cast<std::size_t>(state.range(0));
  // Every message points at this one buffer, so nothing is copied per message in this loop.
  std::vector<std::uint8_t> payload(kDatagramBytes, 0x5A);
  std::vector<tonvik_udp_message> batch(count);
  std::int64_t accepted = 0;
  for (auto _ : state) {
    // Each message is readdressed before every call, with the port in network byte order, so each
    // batch starts from the same fields whatever the previous call left in them.
    for (auto& m : batch) {
      m.data = payload.data();
      m.length = payload.size();
      std::memcpy(m.address, "\x7f\x00\x00\x01", 4);
      m.port = htons(link.port);
    }
    std::int32_t error = 0;
    const std::int32_t k = tonvik_udp_batch(link.sender.socket.get(), batch.data(), count, &error);
    // A negative count is a failed call and ends the benchmark; otherwise k datagrams were
    // accepted, and only those are counted.
    if (k < 0) {
      state.SkipWithError("batch send failed");
      break;
    }
    accepted += k;
  }
  state.SetItemsProcessed(accepted);
}
// Items per second are reported against elapsed wall-clock time, the same measure as the
// one-call-per-datagram bench below.
BENCHMARK(BM_BatchSender)->Arg(64)->Arg(1024)->UseRealTime();

void BM_OneDatagramPerCall(benchmark::State& state) {
  Loopback link;
  const auto count = static_cast<std::size_t>(state.range(0));
  std::vector<std::uint8_t> payload(kDatagramBytes, 0x5A);
  std::int64_t accepted = 0;
  for (auto _ : state) {
    for (std::size_t i = 0; i < count; ++i) {
      const SubmitResult r = link.sender.send_to(payload, {127, 0, 0, 1}, link.port);
      // A failed send is only left out of the count; unlike the batch bench, it does not stop the
      // run.
      if (!r.error) ++accepted;
    }
  }
  state.SetItemsProcessed(accepted);
}
BENCHMARK(BM_OneDatagramPerCall)->Arg(64)->Arg(1024)->UseRealTime();

}  // namespace
