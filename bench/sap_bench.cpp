// Cost of SAP listening and stopping: one listener pass over a full seen
// table of large hash-0 entries (beside a pass over an empty table and a
// whole-payload comparison of the same table, measured in the same run), and
// the stop latency of a 16-member set whose members were all announced
// (beside a set stopped before any announcement).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <thread>
#include <vector>

#include "core/sap/listener.h"
#include "core/sap/sap_set_advertiser.h"
#include "core/sdp/description.h"

namespace {

using namespace tonvik;
using namespace std::chrono_literals;

// 1,000-byte hash-0 announcements from one origin that differ only in their
// last bytes: the worst case for matching by payload.
std::vector<std::uint8_t> hash0_datagram(std::uint32_t n) {
  std::vector<std::uint8_t> d(1000, 'x');
  const std::uint8_t head[] = {0x20, 0, 0, 0, 10, 0, 0, 2};
  std::memcpy(d.data(), head, sizeof head);
  std::memcpy(d.data() + d.size() - sizeof n, &n, sizeof n);
  return d;
}

class QueueIo final : public SapIo {
 public:
  std::deque<const std::vector<std::uint8_t>*> queue;
  Status revalidate() override { return {}; }
  SapReceive receive(std::span<std::uint8_t> buffer) override {
    if (queue.empty()) return {0, EAGAIN};
    const auto* d = queue.front();
    queue.pop_front();
    std::memcpy(buffer.data(), d->data(), d->size());
    return {d->size(), 0};
  }
  Status send(std::span<const std::uint8_t>) override { return {}; }
};

struct PassSetup {
  std::vector<std::vector<std::uint8_t>> heard;  // 256 distinct sessions
  sap::SeenTable full;
  sap::Datagram own;
  std::vector<std::uint8_t> buffer = std::vector<std::uint8_t>(sap::kReceiveBufferBytes);
  const sap::Instant t0{1000s};

  PassSetup() {
    for (std::uint32_t i = 0; i < sap::kSeenCapacity; ++i) heard.push_back(hash0_datagram(i));
    for (const auto& d : heard) (void)sap::observe(full, d, t0);
    own = *sap::build_datagram("v=0\r\no=- 1 1 IN IP4 10.0.0.1\r\n", {10, 0, 0, 1}, 7, false);
  }
  // 63 receptions of the last-heard sessions: each one scans the whole table.
  void fill(QueueIo& io) const {
    for (std::size_t i = 0; i < 63; ++i) io.queue.push_back(&heard[heard.size() - 1 - i]);
  }
};

// One listener pass over the 63 queued datagrams, into a copy of `start`.
void listener_pass(benchmark::State& state, PassSetup& setup, const sap::SeenTable& start) {
  const sap::Datagram* own[] = {&setup.own};
  for (auto _ : state) {
    state.PauseTiming();
    sap::SeenTable table = start;
    QueueIo io;
    setup.fill(io);
    state.ResumeTiming();
    auto s = sap::listen_pass(io, table, own, setup.buffer, [&] { return setup.t0 + 1s; }, sap::kLegTexts);
    benchmark::DoNotOptimize(s);
  }
  state.SetItemsProcessed(state.iterations() * 63);
}

void BM_ListenerPassFullTableHash0(benchmark::State& state) {
  PassSetup setup;
  listener_pass(state, setup, setup.full);
}
BENCHMARK(BM_ListenerPassFullTableHash0);

// Reference: the same 63 datagrams into an empty table (receive, check, insert).
void BM_ListenerPassEmptyTableReference(benchmark::State& state) {
  PassSetup setup;
  listener_pass(state, setup, sap::SeenTable{});
}
BENCHMARK(BM_ListenerPassEmptyTableReference);

// Reference: finding the same 63 datagrams by comparing whole payloads only.
void BM_WholePayloadLookupReference(benchmark::State& state) {
  PassSetup setup;
  for (auto _ : state) {
    std::size_t found = 0;
    for (std::size_t i = 0; i < 63; ++i) {
      const auto& d = setup.heard[setup.heard.size() - 1 - i];
      for (const auto& e : setup.full.entries) {
        if (e.copy.size() == d.size() && std::memcmp(e.copy.data(), d.data(), d.size()) == 0) {
          ++found;
          break;
        }
      }
    }
    benchmark::DoNotOptimize(found);
  }
  state.SetItemsProcessed(state.iterations() * 63);
}
BENCHMARK(BM_WholePayloadLookupReference);

// A SapIo over real sockets on loopback: every datagram is a system call.
class LoopbackIo final : public SapIo {
 public:
  LoopbackIo(int out, sockaddr_in to, int in) : out_(out), in_(in), to_(to) {}
  ~LoopbackIo() override {
    ::close(out_);
    ::close(in_);
  }
  Status revalidate() override { return {}; }
  SapReceive receive(std::span<std::uint8_t> buffer) override {
    const ssize_t n = ::recv(in_, buffer.data(), buffer.size(), MSG_DONTWAIT);
    return n < 0 ? SapReceive{0, errno} : SapReceive{static_cast<std::size_t>(n), 0};
  }
  Status send(std::span<const std::uint8_t> d) override {
    if (::sendto(out_, d.data(), d.size(), MSG_DONTWAIT, reinterpret_cast<const sockaddr*>(&to_), sizeof to_) < 0) {
      return Error{"send failed"};
    }
    return {};
  }

 private:
  int out_, in_;
  sockaddr_in to_;
};

// A sink the deletions go to, drained by nobody (its queue is large enough).
struct Sink {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  Sink() {
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t len = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &len);
  }
  ~Sink() { ::close(fd); }
  void drain() const {
    char b[2048];
    while (::recv(fd, b, sizeof b, MSG_DONTWAIT) > 0) {
    }
  }
};

struct SetBench {
  std::vector<SdpSession> sessions;
  Sink sink;
  // Each start takes 16 identities; a fresh space per start never runs out.
  std::unique_ptr<sap::IdentitySpace> identities;

  SetBench() {
    sessions.reserve(16);
    for (int i = 0; i < 16; ++i) {
      Profile p = Profile::default_profile();
      p.allow_external = true;
      p.ssrc = static_cast<std::uint32_t>(100 + i);
      p.legs[0].enabled = true;
      p.legs[1].enabled = false;
      p.legs[0].interface = {"os-name:bench|link:none", {10, 0, 0, 1}};
      p.legs[0].destination_mode = "multicast";
      p.legs[0].destination_ip = "239.255.9." + std::to_string(i + 1);
      sessions.push_back(*SdpSession::create(p));
    }
  }

  SapSetPlan plan() const {
    std::vector<SapPlanSource> sources;
    for (const auto& s : sessions) sources.push_back({std::nullopt, &s, 0});
    return *SapSetPlan::from_sources("editor", sources);
  }

  // Seams whose clock jumps by every wait, so the members come due at once
  // (when `announce`) or never within the benchmark.
  sap::Seams seams(bool announce) {
    auto clock = std::make_shared<std::atomic<std::int64_t>>(0);
    sap::Seams s;
    s.now = [clock] { return sap::Instant(std::chrono::nanoseconds(clock->load())); };
    s.unix_ms = [](sap::Instant) { return std::optional<std::uint64_t>(0); };
    s.random = [] { return 0u; };
    s.wait = [clock, announce](std::unique_lock<std::mutex>& lock, sap::StopSignal& signal, sap::Duration d) {
      if (announce) *clock += d.count();
      signal.wake.wait_for(lock, announce ? 50us : 250ms, [&] { return signal.stop; });
    };
    s.open = [this](const InterfaceSelection&) -> Result<std::unique_ptr<SapIo>> {
      const int out = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
      const int in = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      return std::unique_ptr<SapIo>(std::make_unique<LoopbackIo>(out, sink.address, in));
    };
    identities = std::make_unique<sap::IdentitySpace>([] { return 0u; });
    s.identities = identities.get();
    return s;
  }
};

void stop_latency(benchmark::State& state, bool announce) {
  SetBench bench;
  for (auto _ : state) {
    state.PauseTiming();
    auto set = SapSetAdvertiser::start_with(bench.plan(), {}, bench.seams(announce));
    if (!set) {
      state.SkipWithError(set.error().c_str());
      return;
    }
    if (announce) {
      while ((*set)->status().phase != "announced") std::this_thread::sleep_for(100us);
    }
    state.ResumeTiming();
    (*set)->stop();
    state.PauseTiming();
    bench.sink.drain();
    state.ResumeTiming();
  }
}

void BM_SetStopLatency16Announced(benchmark::State& state) { stop_latency(state, true); }
BENCHMARK(BM_SetStopLatency16Announced)->UseRealTime()->Unit(benchmark::kMicrosecond);

// Reference: the same set stopped before any announcement (no deletions).
void BM_SetStopLatency16PendingReference(benchmark::State& state) { stop_latency(state, false); }
BENCHMARK(BM_SetStopLatency16PendingReference)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
