#include "core/pool/transmit_loop.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

namespace tonvik::pool {
namespace {

// The fake batch sender: answers each call from a script, then accepts
// everything; after `stop_after` calls it raises the loop's stop flag.
struct Reply {
  std::optional<std::int32_t> accept;  // accepted count; absent = fail
  int error = 0;
};
struct Call {
  std::size_t count = 0;
  std::vector<std::uint32_t> ssrcs;  // of every message, in order
};
struct Fake {
  std::vector<Reply> script;
  std::vector<Call> calls;
  std::size_t stop_after = 8;
  std::atomic<bool>* stop = nullptr;
};
Fake* g_fake = nullptr;

std::uint32_t ssrc_of(const tonvik_udp_message& m) {
  const auto* b = static_cast<const std::uint8_t*>(m.data);
  return (std::uint32_t{b[8]} << 24) | (std::uint32_t{b[9]} << 16) | (std::uint32_t{b[10]} << 8) | b[11];
}

std::int32_t fake_batch(std::int32_t, tonvik_udp_message* messages, std::size_t count, std::int32_t* error) {
  Fake& f = *g_fake;
  Call call;
  call.count = count;
  for (std::size_t i = 0; i < count; ++i) call.ssrcs.push_back(ssrc_of(messages[i]));
  const std::size_t n = f.calls.size();
  f.calls.push_back(std::move(call));
  if (f.calls.size() >= f.stop_after) f.stop->store(true);
  *error = 0;
  Reply r{static_cast<std::int32_t>(count), 0};
  if (n < f.script.size()) r = f.script[n];
  if (!r.accept) {
    *error = r.error;
    return -1;
  }
  const std::int32_t k = std::min<std::int32_t>(*r.accept, static_cast<std::int32_t>(count));
  for (std::int32_t i = 0; i < k; ++i) messages[i].sent = messages[i].length;
  return k;
}

struct Pool {
  std::vector<std::unique_ptr<SharedItem>> items;
  std::vector<Stream> streams;
  std::vector<SocketGroup> groups;
  std::atomic<bool> stop{false};
  WakeSignal wake;

  Pool(std::size_t n, bool two_legs, bool verified = false) {
    groups.emplace_back();  // no socket: the fake sends nothing
    for (std::size_t i = 0; i < n; ++i) {
      Profile p = Profile::default_profile();
      p.duration_ms = 2000;
      p.ssrc = static_cast<std::uint32_t>(100 + i);
      p.legs[1].enabled = two_legs;
      Snapshot initial;
      initial.running = true;
      items.push_back(std::make_unique<SharedItem>());
      if (verified) items.back()->check_wake = &wake;
      initial.verification_enabled = verified;
      Stream s = make_stream(i, p, verified, initial);
      s.group[0] = 0;
      if (two_legs) s.group[1] = 0;
      s.destination = {Ipv4{127, 0, 0, 1}, Ipv4{127, 0, 0, 1}};
      streams.push_back(std::move(s));
    }
  }

  void run(Fake& fake) {
    fake.stop = &stop;
    g_fake = &fake;
    LoopContext c;
    c.t0 = Clock::now();
    c.streams = &streams;
    c.groups = &groups;
    c.items = items;
    c.stop = &stop;
    c.batch = fake_batch;
    run_transmit_loop(c);
    g_fake = nullptr;
  }

  PoolAccounting accounting(std::size_t i) { return items[i]->accounting; }
  const Snapshot& state(std::size_t i) { return items[i]->state; }
};

TEST(TransmitLoopTest, PartialAcceptanceAndSecondOffers) {
  struct Case {
    const char* what;
    std::vector<Reply> script;
    std::vector<PoolAccounting> expected;  // per stream
    std::vector<std::uint64_t> send_errors;
  };
  const std::vector<Case> cases = {
      {"one of four, then none of the re-offered",
       {{1}, {0}},
       {{0, 0, 0}, {1, 1, 0}, {1, 1, 0}, {1, 1, 0}},
       {0, 0, 0, 0}},
      {"one of four, then the re-offer would block",
       {{1}, {std::nullopt, EAGAIN}},
       {{0, 0, 0}, {1, 1, 1}, {1, 1, 0}, {1, 1, 0}},
       {0, 1, 0, 0}},
      {"the first call would block, the re-offer goes",
       {{std::nullopt, EAGAIN}, {4}},
       {{0, 0, 1}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}},
       {1, 0, 0, 0}},
      {"two of four, then all re-offered", {{2}, {1000}}, {{0, 0, 0}, {0, 0, 0}, {0, 1, 0}, {0, 1, 0}}, {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Pool pool(4, false);
    Fake fake;
    fake.script = c.script;
    pool.run(fake);
    ASSERT_GE(fake.calls.size(), 2u);
    EXPECT_EQ(fake.calls[0].count, 4u);
    for (std::size_t i = 0; i < 4; ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(pool.accounting(i), c.expected[i]);
      const Snapshot& s = pool.state(i);
      EXPECT_EQ(s.legs[0].send_errors, c.send_errors[i]);
      if (c.send_errors[i] != 0) {
        ASSERT_TRUE(s.legs[0].last_send_error);
        EXPECT_EQ(s.legs[0].last_send_error->raw_os_error, EAGAIN);
        EXPECT_EQ(s.legs[0].last_send_error->packet_index, 0u);
      }
      // Every generated datagram was accepted, failed once and re-offered, or discarded.
      EXPECT_EQ(s.generated_packets, s.legs[0].submitted + c.expected[i].unsubmitted_discarded);
      EXPECT_FALSE(s.running);
      EXPECT_TRUE(s.cancelled);
      EXPECT_EQ(s.events.back(), "Cancelled");
    }
    // The re-offered datagrams lead the second call, in their order.
    const Call& second = fake.calls[1];
    const std::size_t first_k = c.script[0].accept.value_or(0);
    for (std::size_t j = 0; j + first_k < 4; ++j) EXPECT_EQ(second.ssrcs[j], 100 + first_k + j);
  }
}

TEST(TransmitLoopTest, FullBatchOf1024AcceptedInPart) {
  // 520 two-leg streams on one socket: 1,040 datagrams in the first pass.
  Pool pool(520, true);
  Fake fake;
  fake.script = {{1000}};
  fake.stop_after = 3;
  pool.run(fake);
  ASSERT_GE(fake.calls.size(), 2u);
  EXPECT_EQ(fake.calls[0].count, 1024u);
  // The 24 unaccepted lead the next call, then the 16 never offered.
  const Call& second = fake.calls[1];
  ASSERT_GE(second.count, 40u);
  // First pass order: stream 0 leg A, leg B, stream 1 ...; the first batch
  // ends with stream 511 and its last 24 datagrams are streams 500 to 511.
  for (std::size_t j = 0; j < 40; ++j) EXPECT_EQ(second.ssrcs[j], 100 + 500 + j / 2) << j;
  std::uint64_t suffixes = 0;
  std::uint64_t discarded = 0;
  std::uint64_t generated = 0;
  std::uint64_t submitted = 0;
  for (std::size_t i = 0; i < 520; ++i) {
    suffixes += pool.accounting(i).partial_batch_suffixes;
    discarded += pool.accounting(i).unsubmitted_discarded;
    generated += 2 * pool.state(i).generated_packets;
    submitted += pool.state(i).legs[0].submitted + pool.state(i).legs[1].submitted;
  }
  EXPECT_EQ(suffixes, 24u);
  // Whatever the stop found still pending was discarded; nothing else was lost.
  EXPECT_EQ(generated, submitted + discarded);
}

TEST(TransmitLoopTest, StreamEndPublishesAtOnce) {
  // A 10 ms stream beside a 2 s stream on the same worker: its end is
  // published while the other still sends.
  Pool pool(2, false);
  pool.streams[0].profile.duration_ms = 10;
  pool.streams[0].intended = pool.streams[0].profile.packet_count();
  Fake fake;
  fake.stop_after = 60;  // about 60 ms of one call per millisecond
  pool.run(fake);
  const Snapshot& short_one = pool.state(0);
  // A busy host may end it by its duration before all ten went.
  EXPECT_GT(short_one.generated_packets, 0u);
  EXPECT_LE(short_one.generated_packets, 10u);
  EXPECT_FALSE(short_one.cancelled);
  EXPECT_FALSE(short_one.running);
  EXPECT_EQ(short_one.events.back(), "Run completed");
  EXPECT_LT(short_one.elapsed_ms, pool.state(1).elapsed_ms);
  EXPECT_TRUE(pool.items[0]->settled.load());
}

TEST(TransmitLoopTest, AFullPcmQueueDropsChunksWithoutSlowingTheStream) {
  // Nobody takes from the queue: the first 16 chunks wait there, every later
  // one is dropped and counted, and every packet is still sent.
  Pool pool(1, false, true);
  Fake fake;
  fake.stop_after = 40;
  pool.run(fake);
  const Snapshot& s = pool.state(0);
  ASSERT_GT(s.generated_packets, 16u);
  EXPECT_EQ(pool.items[0]->pcm.size(), 16u);
  EXPECT_EQ(s.analysis_dropped_packets, s.generated_packets - 16);
  EXPECT_EQ(s.packet_self_checks, s.generated_packets);
  EXPECT_EQ(s.legs[0].submitted, s.generated_packets);
  const auto first = pool.items[0]->pcm.pop();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->first_frame, 0u);
  EXPECT_EQ(first->pcm.size(), 48u * 2u * 3u);
}

}  // namespace
}  // namespace tonvik::pool
