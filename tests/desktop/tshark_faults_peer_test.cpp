// tshark dissects a run's packets on loopback: the RTP header fields are those
// of the profile, every payload is the generated signal of its packet, and
// what the scheduled faults did on the wire (losses, duplicates, delays,
// reordering, sequence and timestamp offsets) adds up to the snapshot's
// per-leg counters.

#include <gtest/gtest.h>

#include <map>

#include "tests/desktop/peer_support.h"

namespace tonvik::test {
namespace {

// One packet as tshark dissected it; the flag fields hold tshark's printed values, which the
// header check compares with 0 and 2.
struct WirePacket {
  std::uint16_t src_port = 0, dst_port = 0;
  std::uint64_t udp_length = 0;
  int version = 0, padding = 0, extension = 0, csrc_count = 0, marker = 0, payload_type = 0;
  std::uint16_t sequence = 0;
  std::uint32_t timestamp = 0, ssrc = 0;
  std::vector<std::uint8_t> payload;
};

// Reads two hex digits at a time; a trailing lone digit is dropped and an empty string gives no
// bytes.
std::vector<std::uint8_t> from_hex(const std::string& hex) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  return out;
}

// getline drops a trailing empty field, so it is added back: "1,2," gives three fields, the last
// empty; an empty line gives none.
std::vector<std::string> split(const std::string& line, char sep) {
  std::vector<std::string> out;
  std::string field;
  std::istringstream in(line);
  while (std::getline(in, field, sep)) out.push_back(field);
  if (!line.empty() && line.back() == sep) out.emplace_back();
  return out;
}

// Dissects the capture as RTP on the given ports, in capture order.
std::vector<WirePacket> dissect(const std::string& pcap, const std::vector<std::uint16_t>& ports) {
  // decode forces the RTP dissector on each port; only keeps just packets sent to those ports,
  // which leaves out the sentinel datagrams.
  std::string decode, only;
  for (const auto p : ports) {
    decode += " -d udp.port==" + std::to_string(p) + ",rtp";
    only += (only.empty() ? "" : " || ") + std::string("udp.dstport==") + std::to_string(p);
  }
  // The thirteen -e fields map to f[0] to f[12] below in this order; stderr is discarded so that
  // only field lines are parsed.
  const std::string out = run_command(
      "tshark -r " + pcap + decode + " -Y '" + only + "'" +
      " -T fields -E separator=, -e udp.srcport -e udp.dstport -e udp.length -e rtp.version -e rtp.padding"
      " -e rtp.ext -e rtp.cc -e rtp.marker -e rtp.p_type -e rtp.seq -e rtp.timestamp -e rtp.ssrc -e rtp.payload"
      " 2>/dev/null");
  std::vector<WirePacket> packets;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    const auto f = split(line, ',');
    // An empty rtp.version means tshark did not dissect the packet as RTP; it is reported and left
    // out instead of being parsed.
    if (f.size() != 13 || f[3].empty()) {
      ADD_FAILURE() << "tshark did not dissect as RTP: " << line;
      continue;
    }
    WirePacket w;
    w.src_port = static_cast<std::uint16_t>(std::stoul(f[0]));
    w.dst_port = static_cast<std::uint16_t>(std::stoul(f[1]));
    w.udp_length = std::stoull(f[2]);
    w.version = std::stoi(f[3]);
    w.padding = std::stoi(f[4]);
    w.extension = std::stoi(f[5]);
    w.csrc_count = std::stoi(f[6]);
    w.marker = std::stoi(f[7]);
    w.payload_type = std::stoi(f[8]);
    w.sequence = static_cast<std::uint16_t>(std::stoul(f[9]));
    w.timestamp = static_cast<std::uint32_t>(std::stoull(f[10]));
    // Base 16 because the SSRC field is hex; stoull also accepts a leading 0x.
    w.ssrc = static_cast<std::uint32_t>(std::stoull(f[11], nullptr, 16));
    w.payload = from_hex(f[12]);
    packets.push_back(std::move(w));
  }
  return packets;
}

// The payload of packet n as the packet builder writes it.
std::vector<std::uint8_t> expected_payload(const Profile& p, std::uint64_t n) {
  std::vector<std::uint8_t> out;
  for (std::uint64_t t = 0; t < p.frames; ++t) {
    for (std::uint64_t c = 0; c < p.channels; ++c) {
      const auto v = static_cast<std::uint32_t>(sample(p, n * p.frames + t, c));
      if (p.format != "L16") out.push_back(static_cast<std::uint8_t>(v >> 16));
      out.push_back(static_cast<std::uint8_t>(v >> 8));
      out.push_back(static_cast<std::uint8_t>(v));
    }
  }
  return out;
}

// A fault covers packet indices start to end - 1 of its leg; value is its kind's offset or delay
// in milliseconds.
struct Fault {
  std::uint64_t leg, start, end;
  std::string kind;
  std::int32_t value;
};

Value fault_json(const Fault& f) {
  return {{"leg", f.leg}, {"start_packet", f.start}, {"end_packet", f.end}, {"kind", f.kind}, {"value", f.value}};
}

// What the wire shows of one leg, classified with the schedule.
struct WireCounts {
  std::uint64_t packets = 0;
  std::uint64_t burst_drops = 0;       // missing, lost to a burst loss or an interruption
  std::uint64_t discarded_pending = 0; // missing, delayed past the last packet
  std::uint64_t duplicates = 0;
  std::uint64_t delayed = 0;           // seen late by two or more packets, or delayed and discarded
  std::uint64_t swapped = 0;           // seen right after its successor
  std::uint64_t sequence_offsets = 0;
  std::uint64_t timestamp_offsets = 0;
  std::uint64_t reorder_range_packets = 0;
};

// Returns the first fault in schedule order that is on this leg, covers index n and has one of the
// kinds, or nullptr.
const Fault* fault_at(const std::vector<Fault>& faults, std::uint64_t leg, std::uint64_t n,
                      std::initializer_list<const char*> kinds) {
  for (const auto& f : faults) {
    if (f.leg != leg || n < f.start || n >= f.end) continue;
    for (const char* k : kinds) {
      if (f.kind == k) return &f;
    }
  }
  return nullptr;
}

// A delay in milliseconds as whole packets at 48 samples per millisecond, rounded up: 3 ms at 48
// frames is 144/48 = 3, and 1 ms at 6 frames is 48/6 = 8.
std::uint64_t delay_packets(const Profile& p, std::int32_t ms) {
  return (static_cast<std::uint64_t>(ms) * 48 + p.frames - 1) / p.frames;
}

// Walks the wire packets in capture order, recovers each packet's index from its payload, counts
// each fault effect and checks it against the schedule; then classifies every index never seen.
WireCounts analyse_leg(const Profile& p, const Value& profile_json, std::uint64_t leg, const std::vector<Fault>& faults,
                       const std::vector<WirePacket>& wire, std::uint64_t generated, std::uint16_t source_port) {
  WireCounts counts;
  const std::uint16_t port = profile_json["legs"][leg]["port"].get<std::uint16_t>();
  // Payload size in bytes: frames x channels x 2 for L16, else 3; e.g. 48 x 2 x 3 = 288.
  const std::size_t payload_bytes = p.frames * p.channels * (p.format == "L16" ? 2 : 3);
  std::vector<std::uint64_t> seen(generated, 0);
  std::uint64_t highest = 0;
  bool any = false;
  // Each expected payload is built once and cached, since both candidates of every packet are
  // compared with it.
  std::map<std::uint64_t, std::vector<std::uint8_t>> payloads;
  auto payload_of = [&](std::uint64_t n) -> const std::vector<std::uint8_t>& {
    auto it = payloads.find(n);
    if (it == payloads.end()) it = payloads.emplace(n, expected_payload(p, n)).first;
    return it->second;
  };
  // Reports at most 10 failures per leg, so one systematic fault does not flood the output.
  int reported = 0;
  auto report = [&](const std::string& what) {
    if (reported++ < 10) ADD_FAILURE() << "leg " << leg << ": " << what;
  };
  for (const auto& w : wire) {
    if (w.dst_port != port) continue;
    ++counts.packets;
    // The UDP length must equal the 8-byte UDP header plus the 12-byte RTP header plus the
    // payload.
    if (w.version != 2 || w.padding != 0 || w.extension != 0 || w.csrc_count != 0 || w.marker != 0 ||
        w.payload_type != p.payload_type || w.ssrc != p.ssrc || w.src_port != source_port ||
        w.udp_length != 8 + 12 + payload_bytes || w.payload.size() != payload_bytes) {
      report("header of packet with sequence " + std::to_string(w.sequence) + " differs from the profile");
    }
    // The packet index from the sequence number or from the timestamp; the
    // payload tells which one an offset left alone.
    std::optional<std::uint64_t> n;
    // The 16-bit difference handles the wrap: with p.sequence 65500, sequence 0 gives index 36.
    const std::uint64_t by_sequence = static_cast<std::uint16_t>(w.sequence - p.sequence);
    const std::uint32_t since = w.timestamp - p.timestamp;
    // An offset fault changes only one of sequence and timestamp, so the other still points at the
    // index whose payload matches; a candidate counts only if that payload matches.
    for (const std::uint64_t candidate : {by_sequence, static_cast<std::uint64_t>(since / p.frames)}) {
      if (candidate < generated && w.payload == payload_of(candidate)) {
        if (n && *n != candidate) report("packet matches two indices");
        n = candidate;
      }
    }
    if (!n) {
      report("packet with sequence " + std::to_string(w.sequence) + " carries no generated payload");
      continue;
    }
    const std::uint16_t want_sequence = static_cast<std::uint16_t>(p.sequence + *n);
    const std::uint32_t want_timestamp = static_cast<std::uint32_t>(p.timestamp + *n * p.frames);
    if (w.sequence != want_sequence) {
      ++counts.sequence_offsets;
      const Fault* f = fault_at(faults, leg, *n, {"sequence-offset"});
      // Compared as 16-bit values: a value of -200 is expected as a difference of 65336.
      if (!f || static_cast<std::uint16_t>(w.sequence - want_sequence) != static_cast<std::uint16_t>(f->value)) {
        report("unscheduled sequence number change at packet " + std::to_string(*n));
      }
    }
    if (w.timestamp != want_timestamp) {
      ++counts.timestamp_offsets;
      const Fault* f = fault_at(faults, leg, *n, {"timestamp-offset"});
      // Compared modulo 2^32: a value of -48000 is expected as 4294919296.
      if (!f || w.timestamp - want_timestamp != static_cast<std::uint32_t>(f->value)) {
        report("unscheduled timestamp change at packet " + std::to_string(*n));
      }
    }
    // The first arrival of an index counts as seen; each further arrival counts as a duplicate.
    if (seen[*n]++ > 0) {
      ++counts.duplicates;
      if (!fault_at(faults, leg, *n, {"duplicate"})) report("unscheduled duplicate of packet " + std::to_string(*n));
    }
    // late is how far behind the highest index so far this packet arrives: 1 is a swapped pair, 2
    // or more a delay.
    if (any && *n < highest) {
      const std::uint64_t late = highest - *n;
      if (late == 1) {
        ++counts.swapped;
        const Fault* f = fault_at(faults, leg, *n, {"reorder"});
        // Reordering holds every other packet from the range's start, so a swapped index must sit
        // at an even offset: in 80 to 89, packets 80, 82 and so on.
        if (!f || (*n - f->start) % 2 != 0) report("unscheduled swap at packet " + std::to_string(*n));
      } else {
        ++counts.delayed;
        const Fault* f = fault_at(faults, leg, *n, {"delay"});
        // The lateness must equal the scheduled delay in packets exactly.
        if (!f || late != delay_packets(p, f->value)) {
          report("packet " + std::to_string(*n) + " late by " + std::to_string(late) + " packets");
        }
      }
    }
    highest = any ? std::max(highest, *n) : *n;
    any = true;
  }
  // Every index in a reorder range is counted whether or not it arrived; the rest of the loop
  // explains only the indices that never arrived.
  for (std::uint64_t n = 0; n < generated; ++n) {
    if (fault_at(faults, leg, n, {"reorder"})) ++counts.reorder_range_packets;
    if (seen[n] > 0) continue;
    if (fault_at(faults, leg, n, {"burst-loss", "interruption"})) {
      ++counts.burst_drops;
    } else if (const Fault* f = fault_at(faults, leg, n, {"delay"})) {
      ++counts.delayed;
      const std::uint64_t due = n + delay_packets(p, f->value);
      if (due >= generated) {
        ++counts.discarded_pending;
      } else if (fault_at(faults, leg, due, {"interruption"})) {
        ++counts.burst_drops;
      } else {
        report("delayed packet " + std::to_string(n) + " never arrived");
      }
    } else if (fault_at(faults, leg, n, {"reorder"}) && n + 1 >= generated) {
      ++counts.discarded_pending;  // held for a successor that was never built
    } else {
      report("packet " + std::to_string(n) + " never arrived");
    }
  }
  return counts;
}

// A tshark capture on loopback into a file. It also prints the destination
// port of each packet as it goes: a datagram sent to the sentinel port shows
// when the capture is live, and after the run, when everything before it has
// been taken.
class Capture {
 public:
  // tshark starts before the body runs, since sentinel_ and tshark_ are set up first; the first
  // sync shows whether it is capturing yet.
  Capture(const std::string& pcap, const std::vector<std::uint16_t>& ports, std::uint16_t sentinel,
          const std::string& log)
      : sentinel_(sentinel), tshark_(command(pcap, ports, sentinel), log) {
    started_ = sync();
    EXPECT_TRUE(started_) << "tshark did not start capturing:\n" << tshark_.log();
  }

  [[nodiscard]] bool started() const { return started_; }

  /// Waits until everything sent so far is captured, stops the capture and
  /// answers tshark's log.
  std::string finish() {
    EXPECT_TRUE(sync()) << "tshark never showed the sentinel:\n" << tshark_.log();
    tshark_.signal(SIGINT);
    EXPECT_TRUE(tshark_.wait_success(20s));
    return tshark_.log();
  }

 private:
  // Captures the sentinel and every leg port on loopback into pcap with a 32 MiB buffer; -P -l
  // prints one destination port per packet, unbuffered, into the log that sync reads.
  static std::vector<std::string> command(const std::string& pcap, const std::vector<std::uint16_t>& ports,
                                          std::uint16_t sentinel) {
    std::string filter = "udp port " + std::to_string(sentinel);
    for (const auto p : ports) filter += " or udp port " + std::to_string(p);
    return {"tshark", "-i", "lo", "-B", "32", "-f", filter, "-w", pcap, "-P", "-l", "-T", "fields", "-e", "udp.dstport"};
  }

  // Counts log lines that equal the sentinel port, i.e. sentinel datagrams tshark has processed.
  [[nodiscard]] std::size_t sentinels_seen() const {
    std::istringstream lines(tshark_.log());
    std::string line;
    std::size_t n = 0;
    while (std::getline(lines, line)) n += line == std::to_string(sentinel_) ? 1 : 0;
    return n;
  }

  // Sends sentinel datagrams until tshark shows a new one.
  bool sync() {
    const std::size_t before = sentinels_seen();
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(sentinel_);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const auto until = Clock::now() + 30s;
    bool seen = false;
    while (!seen && Clock::now() < until) {
      sendto(fd, "sync", 4, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
      std::this_thread::sleep_for(100ms);
      seen = sentinels_seen() > before;
    }
    close(fd);
    return seen;
  }

  std::uint16_t sentinel_;
  Peer tshark_;
  bool started_ = false;
};

struct Case {
  const char* name;
  const char* format;
  std::uint64_t frames, channels;
  std::uint32_t duration_ms;
  bool leg_b;
  std::vector<Fault> faults;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class TsharkFaults : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    // A missing tshark fails the test rather than skipping it.
    if (!have_program("tshark")) GTEST_FAIL() << "tshark is required (scripts/setup installs it)";
  }
};

TEST_P(TsharkFaults, WireMatchesHeadersSignalAndFaultCounters) {
  const Case& c = GetParam();
  TempDir dir;
  Harness h;
  // sentinel below is port_b + 1, a port that neither leg sends to.
  const std::uint16_t port_a = free_port_pair();
  const std::uint16_t port_b = free_port_pair();
  Value profile = profile_for(h, port_a, c.duration_ms);
  profile["format"] = c.format;
  profile["frames"] = c.frames;
  profile["channels"] = c.channels;
  profile["legs"][1]["enabled"] = c.leg_b;
  profile["legs"][1]["port"] = port_b;
  for (const auto& f : c.faults) profile["faults"].push_back(fault_json(f));
  // The typed profile supplies the expected header fields and samples; the JSON still gives each
  // leg's port.
  const Profile p = profile_record(profile);

  const std::string pcap = dir.file("run.pcap");
  const std::uint16_t sentinel = port_b + 1;
  // Capturing starts before the run, so the first packet is on file.
  Capture capture(pcap, {port_a, port_b}, sentinel, dir.file("tshark.log"));
  ASSERT_TRUE(capture.started());
  h.ok("start", {{"profile", profile}, {"verifyOutput", true}});
  const Value s = h.wait_finished();
  ASSERT_TRUE(s.is_object());
  // Called only after the run has finished, so every packet it sent is in the pcap before
  // dissecting.
  const std::string capture_log = capture.finish();
  EXPECT_TRUE(s["error"].is_null()) << s["error"];
  EXPECT_EQ(s["packet_validation_errors"], 0);

  const std::uint64_t generated = s["generated_packets"].get<std::uint64_t>();
  // A run that generated half of its intended packets or fewer reaches too few faults to mean
  // anything.
  EXPECT_GT(generated, s["intended_packets"].get<std::uint64_t>() / 2) << "host too slow for a meaningful run";
  const auto wire = dissect(pcap, {port_a, port_b});
  for (std::uint64_t leg = 0; leg < (c.leg_b ? 2u : 1u); ++leg) {
    SCOPED_TRACE("leg " + std::to_string(leg));
    const Value& l = s["legs"][leg];
    const WireCounts w =
        analyse_leg(p, profile, leg, c.faults, wire, generated, l["source_port"].get<std::uint16_t>());
    EXPECT_EQ(l["send_errors"], 0);
    EXPECT_EQ(l["submitted"], w.packets) << "tshark:\n" << capture_log;
    EXPECT_EQ(l["injected_burst_drops"], w.burst_drops);
    // Both drop counters are compared with the same wire count of burst drops.
    EXPECT_EQ(l["injected_drops"], w.burst_drops);
    EXPECT_EQ(l["discarded_pending"], w.discarded_pending);
    EXPECT_EQ(l["pending_packets"], 0);
    EXPECT_EQ(l["injected_duplicates"], w.duplicates);
    EXPECT_EQ(l["injected_delayed"], w.delayed);
    EXPECT_EQ(l["injected_sequence_offsets"], w.sequence_offsets);
    EXPECT_EQ(l["injected_timestamp_offsets"], w.timestamp_offsets);
    // Every packet of a reorder range counts, held or not; the wire shows the
    // held ones, each right after its successor.
    EXPECT_EQ(l["injected_reordered"], w.reorder_range_packets);
    // Reorder ranges pair indices from start in steps of 2, counting a pair only when its second
    // index exists: 80 to 89 gives 5, 50 to 54 gives 2.
    std::uint64_t pairs = 0;  // held packets whose successor was built
    for (const auto& f : c.faults) {
      if (f.leg != leg || f.kind != "reorder") continue;
      for (std::uint64_t n = f.start; n + 1 < f.end && n + 1 < generated; n += 2) ++pairs;
    }
    EXPECT_EQ(w.swapped, pairs);
    // Every fault the run reached shows on the wire.
    for (const auto& f : c.faults) {
      // A fault whose range ends past the generated packets may not have been reached, so it is
      // not required to show.
      if (f.leg != leg || f.end > generated) continue;
      const std::map<std::string, std::uint64_t> shown = {
          {"burst-loss", w.burst_drops},         {"interruption", w.burst_drops},
          {"duplicate", w.duplicates},           {"delay", w.delayed},
          {"reorder", w.swapped},                {"sequence-offset", w.sequence_offsets},
          {"timestamp-offset", w.timestamp_offsets}};
      EXPECT_GT(shown.at(f.kind), 0u) << f.kind << " from packet " << f.start;
      // A delay falling due at or after the last generated packet must appear as a discarded
      // pending packet; e.g. 1596 to 1599 delayed by 8 packets falls due from 1604.
      if (f.kind == "delay" && f.start + delay_packets(p, f.value) >= generated) {
        EXPECT_GT(w.discarded_pending, 0u) << "delay from packet " << f.start;
      }
    }
  }
  // A disabled leg B must send nothing.
  if (!c.leg_b) {
    EXPECT_EQ(s["legs"][1]["submitted"], 0);
  }
}

// L24 with 48 frames gives 300 packets in 300 ms; L16 with 6 frames gives 1600 in 200 ms, so the
// late faults in the second case sit near or past its end; each instance is named after its Case.
INSTANTIATE_TEST_SUITE_P(
    Schedules, TsharkFaults,
    ::testing::Values(
        // 1 ms packets on both legs; sequence 65500 wraps at packet 36, inside
        // the sequence-offset range of leg A.
        Case{"L24_48frames_both_legs",
             "L24",
             48,
             2,
             300,
             true,
             {{0, 10, 20, "burst-loss", 0},
              {0, 30, 33, "sequence-offset", -200},
              {0, 33, 40, "sequence-offset", 32767},
              {0, 40, 45, "duplicate", 0},
              {0, 60, 63, "delay", 3},
              {0, 80, 90, "reorder", 0},
              {0, 100, 110, "timestamp-offset", 7},
              {0, 120, 125, "timestamp-offset", -48000},
              // due at packet 250: sent late, or discarded if the run ends first
              {0, 150, 152, "delay", 100},
              {1, 20, 40, "interruption", 0},
              {1, 50, 55, "reorder", 0},
              // delayed into the interruption that follows: discarded there
              {1, 60, 70, "delay", 10},
              {1, 70, 100, "interruption", 0},
              {1, 110, 112, "sequence-offset", -1},
              {1, 150, 151, "duplicate", 0},
              {1, 160, 170, "timestamp-offset", 48000}}},
        // 125 us packets: a 1 ms delay is 8 packets; a 100 ms delay falls due
        // after the run's last packet and is discarded.
        Case{"L16_6frames_mono",
             "L16",
             6,
             1,
             200,
             false,
             {{0, 100, 104, "delay", 1},
              {0, 200, 260, "burst-loss", 0},
              {0, 300, 305, "reorder", 0},
              {0, 400, 410, "sequence-offset", 1},
              {0, 500, 510, "timestamp-offset", 6},
              {0, 600, 603, "duplicate", 0},
              {0, 1000, 1010, "delay", 100},
              {0, 1596, 1600, "delay", 1}}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tonvik::test
