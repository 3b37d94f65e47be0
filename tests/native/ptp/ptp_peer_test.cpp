// The observer against real PTP peers: tshark dissects the replay's synthetic
// messages and a live linuxptp master's traffic, and the observer must see
// what tshark sees (types, sequence ids, two-step pairs, intervals).
#include "tests/native/ptp/ptp_test_support.h"

#include "native/ptp/ptp_replay.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

// Handed to posix_spawnp so each child starts with the test process's own environment.
extern char** environ;

using namespace ptptest;

namespace {

// ---- capture files ---------------------------------------------------------

constexpr uint32_t kPcapMagicNs = 0xA1B23C4D;
// Little-endian pcap magic numbers: the first marks nanosecond record timestamps, the second
// microsecond ones.
constexpr uint32_t kPcapMagicUs = 0xA1B2C3D4;

// One UDP datagram as read from or written to a capture, with just the header fields the tests
// compare.
struct Datagram {
    uint64_t time_ns = 0; // capture time since the epoch of the file
    uint8_t destination[4] = {};
    uint16_t destination_port = 0;
    uint64_t original_length = 0; // UDP payload length on the wire
    std::vector<uint8_t> payload;  // UDP payload as captured
};

// Appends the value in host byte order, so the files written here match the little-endian magic
// only on little-endian hosts.
void put32(std::string& out, uint32_t v) { out.append(reinterpret_cast<const char*>(&v), 4); }

// Standard IPv4 header checksum: big-endian 16-bit words are summed, the carries are folded back
// in until none remain, and the result is complemented; n must be even.
uint16_t ip_checksum(const uint8_t* h, size_t n)
{
    uint32_t sum = 0;
    for (size_t i = 0; i < n; i += 2) sum += uint32_t(h[i] << 8 | h[i + 1]);
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return uint16_t(~sum);
}

// Ethernet/IPv4/UDP frames in a nanosecond pcap file.
void write_pcap(const std::string& path, const std::vector<Datagram>& datagrams)
{
    // The 24-byte global header comes first: magic, version, zero time zone and accuracy, snap
    // length 65535, then link type.
    std::string out;
    put32(out, kPcapMagicNs);
    out += std::string("\x02\x00\x04\x00", 4); // version 2.4
    put32(out, 0);
    put32(out, 0);
    put32(out, 65535);
    put32(out, 1); // Ethernet
    for (const auto& d : datagrams) {
        std::vector<uint8_t> f = {0x01, 0x00, 0x5E, uint8_t(d.destination[1] & 0x7F), d.destination[2], d.destination[3],
                                  0x02, 0x00, 0x00, 0x00, 0x00, 0x01, 0x08, 0x00};
        const size_t udp_length = 8 + d.payload.size();
        const size_t ip_length = 20 + udp_length;
        uint8_t ip[20] = {0x45, 0, uint8_t(ip_length >> 8), uint8_t(ip_length), 0, 0, 0x40, 0, 1, 17, 0, 0,
                          192, 0, 2, 1, d.destination[0], d.destination[1], d.destination[2], d.destination[3]};
        const uint16_t sum = ip_checksum(ip, 20);
        ip[10] = uint8_t(sum >> 8);
        ip[11] = uint8_t(sum);
        f.insert(f.end(), ip, ip + 20);
        // Source and destination port are both the datagram's port; a zero UDP checksum means no
        // checksum over IPv4.
        const uint8_t udp[8] = {uint8_t(d.destination_port >> 8), uint8_t(d.destination_port),
                                uint8_t(d.destination_port >> 8), uint8_t(d.destination_port),
                                uint8_t(udp_length >> 8), uint8_t(udp_length), 0, 0};
        f.insert(f.end(), udp, udp + 8);
        f.insert(f.end(), d.payload.begin(), d.payload.end());
        // Record header: whole seconds and the nanosecond remainder, then captured and wire
        // length, which are equal because nothing is cut.
        put32(out, uint32_t(d.time_ns / 1'000'000'000));
        put32(out, uint32_t(d.time_ns % 1'000'000'000));
        put32(out, uint32_t(f.size()));
        put32(out, uint32_t(f.size()));
        out.append(reinterpret_cast<const char*>(f.data()), f.size());
    }
    // The whole file is built in memory and written at once.
    std::ofstream(path, std::ios::binary) << out;
}

uint32_t get32(const std::string& s, size_t at)
{
    uint32_t v;
    std::memcpy(&v, s.data() + at, 4);
    return v;
}

// UDP datagrams over IPv4 of an Ethernet pcap file (a cut-short last record is dropped).
std::vector<Datagram> read_pcap(const std::string& path)
{
    // The file is read whole; a file that cannot be opened yields an empty string and so no
    // datagrams.
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string s = ss.str();
    std::vector<Datagram> out;
    // Anything shorter than the 24-byte global header has no records.
    if (s.size() < 24) return out;
    const uint32_t magic = get32(s, 0);
    EXPECT_TRUE(magic == kPcapMagicNs || magic == kPcapMagicUs) << "little-endian pcap expected";
    EXPECT_EQ(get32(s, 20), 1u) << "Ethernet link type expected";
    // Microsecond captures are scaled by 1000 to nanoseconds; a nanosecond file takes the
    // sub-second field as is.
    const uint64_t fraction = magic == kPcapMagicNs ? 1 : 1000;
    size_t at = 24;
    // Each record needs a full 16-byte header; a record whose data runs past the file end ends the
    // loop.
    while (at + 16 <= s.size()) {
        const uint64_t sec = get32(s, at), sub = get32(s, at + 4);
        const uint32_t caplen = get32(s, at + 8), len = get32(s, at + 12);
        at += 16;
        if (at + caplen > s.size()) break;
        const auto* f = reinterpret_cast<const uint8_t*>(s.data() + at);
        at += caplen;
        // Frames too short for Ethernet, IPv4 and UDP headers, or not IPv4 by EtherType, are
        // skipped rather than failing the read.
        if (caplen < 14 + 20 + 8 || f[12] != 0x08 || f[13] != 0x00) continue;
        const uint8_t* ip = f + 14;
        const size_t ihl = size_t(ip[0] & 0x0F) * 4;
        // The IHL field gives the IPv4 header length, so options are stepped over; non-IPv4
        // versions, non-UDP protocols and frames too short for the UDP header are skipped.
        if ((ip[0] >> 4) != 4 || ip[9] != 17 || caplen < 14 + ihl + 8) continue;
        const uint8_t* udp = ip + ihl;
        Datagram d;
        d.time_ns = sec * 1'000'000'000 + sub * fraction;
        std::memcpy(d.destination, ip + 16, 4);
        d.destination_port = uint16_t(udp[2] << 8 | udp[3]);
        // Wire length minus the headers, for example 86 bytes with a 20-byte IP header gives 44; a
        // wire length shorter than the headers gives 0.
        d.original_length = (len >= 14 + ihl + 8) ? len - 14 - ihl - 8 : 0;
        // The payload runs to the end of the captured frame, not to the length in the UDP header.
        d.payload.assign(udp + 8, f + caplen);
        out.push_back(std::move(d));
    }
    return out;
}

// ---- processes -------------------------------------------------------------

std::string run(const std::string& command, int* status = nullptr)
{
    std::string out;
    // popen runs the command through the shell; on failure the output is empty and status is left
    // unchanged.
    FILE* p = popen(command.c_str(), "r");
    if (p == nullptr) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    // pclose returns the command's wait status, so 0 means it exited with code 0.
    const int rc = pclose(p);
    if (status) *status = rc;
    return out;
}

// Runs tshark over a capture and returns one row per PTP frame, one cell per requested field in
// request order.
std::vector<std::vector<std::string>> tshark_fields(const std::string& pcap, const std::vector<std::string>& fields)
{
    // The ptp display filter drops non-PTP frames; cells are tab-separated and only the first
    // occurrence of a repeated field is printed.
    std::string cmd = "tshark -r '" + pcap + "' -Y ptp -T fields -E separator=/t -E occurrence=f";
    for (const auto& f : fields) cmd += " -e " + f;
    cmd += " 2>/dev/null";
    int status = 0;
    const std::string out = run(cmd, &status);
    EXPECT_EQ(status, 0) << cmd;
    std::vector<std::vector<std::string>> rows;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        std::vector<std::string> row;
        std::istringstream cells(line);
        std::string cell;
        while (std::getline(cells, cell, '\t')) row.push_back(cell);
        // getline drops a trailing empty cell, so rows are padded with empty strings up to the
        // field count; absent fields read as "".
        row.resize(fields.size());
        rows.push_back(row);
    }
    return rows;
}

// Base 0 accepts both decimal and the 0x-prefixed hex tshark prints for some fields, so "0x0200"
// gives 512.
uint64_t number(const std::string& s) { return std::stoull(s, nullptr, 0); }

// Nanoseconds of a tshark epoch time with nine decimals.
uint64_t epoch_ns(const std::string& s)
{
    // The fraction is padded with zeros to nine digits before parsing, so "12.5" gives 12 * 10^9 +
    // 500000000; longer fractions are cut to nine digits.
    const auto dot = s.find('.');
    std::string frac = s.substr(dot + 1);
    frac.resize(9, '0');
    return std::stoull(s.substr(0, dot)) * 1'000'000'000 + std::stoull(frac);
}

// Formats an 8-byte clock identity as tshark prints it: 0x then sixteen lowercase hex digits, 18
// characters plus the terminator.
std::string hex_identity(const uint8_t* p)
{
    char b[19];
    std::snprintf(b, sizeof b, "0x%02x%02x%02x%02x%02x%02x%02x%02x", p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7]);
    return b;
}

class TempDir {
public:
    // mkdtemp fills in the XXXXXX of the template in place; on failure the path stays empty, which
    // the tests assert against.
    TempDir()
    {
        char templ[] = "/tmp/tonvik-ptp-XXXXXX";
        path_ = mkdtemp(templ) ? templ : "";
    }
    ~TempDir()
    {
        // An empty path means no directory was made, so there is nothing to remove.
        if (!path_.empty()) run("rm -rf '" + path_ + "'");
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// A child process with its output in a file; stopped and reaped when dropped.
class Child {
public:
    // Spawns argv through a PATH search with stdin from /dev/null and stdout truncated into the
    // output file; stderr is duplicated onto it, so both streams land in one file.
    Child(const std::vector<std::string>& argv, const std::string& output)
    {
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        // A spawn failure leaves pid_ at -1, which started() reports and stop() ignores.
        if (posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    // Dropping a child that is still running kills it outright and reaps it.
    ~Child() { stop(SIGKILL); }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool started() const { return pid_ > 0; }

    // Signals the child and waits up to two seconds before killing it.
    void stop(int signal)
    {
        // Also returns when the child was never started or is already reaped, so stop() may be
        // called repeatedly.
        if (pid_ <= 0) return;
        kill(pid_, signal);
        // 200 polls 10 ms apart give the two-second grace period before SIGKILL.
        for (int i = 0; i < 200; ++i) {
            if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = -1;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
};

// Rereads the whole file every 20 ms until the text appears or the limit passes; a missing file
// just reads as empty.
bool wait_for_text(const std::string& file, const std::string& text, std::chrono::milliseconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        std::ifstream in(file);
        std::stringstream ss;
        ss << in.rdbuf();
        if (ss.str().find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// Two namespaces joined by a veth pair; removed when dropped, whatever happened.
class NamespacePair {
public:
    NamespacePair()
    {
        // Names carry the process id, so parallel test runs do not collide.
        const std::string id = std::to_string(getpid());
        a = "tvptp-a-" + id;
        b = "tvptp-b-" + id;
        link_a = "tvpa" + id;
        link_b = "tvpb" + id;
        // Clears namespaces left by an earlier run that had the same process id.
        remove();
        int status = 0;
        // Failing to create the first namespace leaves both ready and failed_setup false, which
        // the live test takes as no permission and skips.
        error = run("ip netns add " + a + " 2>&1", &status);
        if (status != 0) return;
        const std::vector<std::string> steps = {
            "ip netns add " + b,
            "ip link add " + link_a + " type veth peer name " + link_b,
            "ip link set " + link_a + " netns " + a,
            "ip link set " + link_b + " netns " + b,
            "ip -n " + a + " addr add 192.0.2.1/24 dev " + link_a,
            "ip -n " + b + " addr add 192.0.2.2/24 dev " + link_b,
            "ip -n " + a + " link set lo up",
            "ip -n " + b + " link set lo up",
            "ip -n " + a + " link set " + link_a + " up",
            "ip -n " + b + " link set " + link_b + " up",
        };
        // Steps run in order and stop at the first failure; its output becomes the error and the
        // test fails rather than skipping.
        for (const auto& step : steps) {
            const std::string out = run(step + " 2>&1", &status);
            if (status != 0) {
                error = step + ": " + out;
                failed_setup = true;
                return;
            }
        }
        ready = true;
    }
    ~NamespacePair() { remove(); }

    void remove()
    {
        // Errors are discarded because removal also runs when the namespaces do not exist.
        run("ip netns del " + a + " 2>/dev/null");
        run("ip netns del " + b + " 2>/dev/null");
    }

    std::string a, b, link_a, link_b, error;
    bool ready = false;
    bool failed_setup = false; // namespaces could be made, but not wired
};

// ---- feeding the observer --------------------------------------------------

tonvik_ptp_packet capture_descriptor(const Datagram& d, uint64_t monotonic_ns)
{
    // The descriptor is zeroed so every field not set below is 0.
    tonvik_ptp_packet p;
    std::memset(&p, 0, sizeof p);
    p.struct_size = sizeof p;
    // The flags announce which optional fields are filled: original length, destination address
    // and receive timestamp.
    p.flags = TONVIK_PTP_FLAG_ORIGINAL_LENGTH | TONVIK_PTP_FLAG_DESTINATION | TONVIK_PTP_FLAG_RX_TIMESTAMP;
    // The descriptor points into the datagram's payload, so the datagram must outlive the ingest
    // call.
    p.data = d.payload.data();
    p.captured_length = d.payload.size();
    // The original length is never reported below the captured length.
    p.original_length = std::max<uint64_t>(d.original_length, d.payload.size());
    p.encapsulation = TONVIK_PTP_ENCAPSULATION_UDP;
    p.interface = 0;
    p.monotonic_ns = monotonic_ns;
    p.binding0 = kBinding0;
    p.binding1 = kBinding1;
    p.address_family = 4;
    p.destination_kind = 2;
    std::memcpy(p.destination_address, d.destination, 4);
    // The receive timestamp is the capture time split into seconds and nanoseconds.
    p.rx_seconds = d.time_ns / 1'000'000'000;
    p.rx_nanoseconds = uint32_t(d.time_ns % 1'000'000'000);
    p.rx_timestamp_kind = 1; // software
    p.rx_clock_id0 = 1;
    p.rx_source = 1;
    return p;
}

// ---- the replay's synthetic messages ---------------------------------------

TEST(PtpPeer, TsharkDissectsTheReplayMessagesAsTheObserverReadsThem)
{
    TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    // Domains 0, 127 and 255 cover both ends of the 8-bit range and its middle.
    for (unsigned domain : {0u, 127u, 255u}) {
        for (unsigned scenario : {0u, 1u, 2u}) {
            SCOPED_TRACE("domain " + std::to_string(domain) + " scenario " + std::to_string(scenario));
            tonvik_ptp_replay_message messages[TONVIK_PTP_REPLAY_MAX_MESSAGES];
            const unsigned count = tonvik_ptp_replay_messages(uint8_t(domain), scenario, messages);

            // What the observer reads, message by message, with the replay's descriptors.
            tonvik_ptp_config config = default_config();
            // The config and the first tick both use bindings 1 and 0, and the first tick must
            // succeed before anything is ingested.
            config.binding0 = 1;
            config.binding1 = 0;
            Observer o(config);
            auto first = tick_input(0, 0);
            first.binding0 = 1;
            first.binding1 = 0;
            ASSERT_EQ(o.tick(first), 0);
            std::vector<tonvik_ptp_ingest_result> results;
            std::vector<Datagram> datagrams;
            for (unsigned i = 0; i < count; ++i) {
                tonvik_ptp_packet p;
                tonvik_ptp_replay_descriptor(&messages[i], &p);
                ASSERT_EQ(o.ingest(p), 0);
                // o.last holds the result of the latest ingest, so each message's parsed fields
                // are kept in order.
                results.push_back(o.last);
                Datagram d;
                // The capture time is the message's monotonic time, so tshark's frame time can be
                // checked against it below.
                d.time_ns = messages[i].monotonic_ns;
                std::memcpy(d.destination, p.destination_address, 4);
                // Sync goes to port 319 and every other message to 320, the PTP event and general
                // ports, so tshark dissects both.
                d.destination_port = messages[i].bytes[0] == TONVIK_PTP_TYPE_SYNC ? 319 : 320;
                d.payload.assign(messages[i].bytes, messages[i].bytes + TONVIK_PTP_REPLAY_MESSAGE_LENGTH);
                datagrams.push_back(d);
            }
            const std::string pcap = dir.path() + "/replay.pcap";
            write_pcap(pcap, datagrams);

            const auto rows = tshark_fields(pcap, {"frame.time_epoch", "ptp.v2.messagetype", "ptp.v2.versionptp",
                                                   "ptp.v2.minorversionptp", "ptp.v2.messagelength", "ptp.v2.domainnumber",
                                                   "ptp.v2.flags", "ptp.v2.flags.twostep", "ptp.v2.clockidentity",
                                                   "ptp.v2.sourceportid", "ptp.v2.sequenceid", "ptp.v2.controlfield",
                                                   "ptp.v2.logmessageperiod", "_ws.malformed", "_ws.expert"});
            // Every synthetic message must come back as a PTP row, in the same order, before
            // fields are compared index by index.
            ASSERT_EQ(rows.size(), count) << "tshark sees every message as PTP";
            for (unsigned i = 0; i < count; ++i) {
                SCOPED_TRACE(i);
                const auto& row = rows[i];
                const auto& r = results[i];
                EXPECT_EQ(r.outcome, 0u);
                EXPECT_EQ(number(row[1]), r.message_type);
                EXPECT_EQ(number(row[2]), r.version_ptp);
                EXPECT_EQ(number(row[3]), r.minor_version_ptp);
                EXPECT_EQ(number(row[4]), r.message_length);
                EXPECT_EQ(number(row[5]), r.domain_number);
                EXPECT_EQ(number(row[5]), domain);
                EXPECT_EQ(number(row[6]), r.flag_field);
                EXPECT_EQ(number(row[7]), (r.flag_field & TONVIK_PTP_FLAG_TWO_STEP) ? 1u : 0u);
                EXPECT_EQ(row[8], hex_identity(r.clock_identity));
                // The observer's port number is compared with its two bytes swapped against
                // tshark's source port id.
                EXPECT_EQ(number(row[9]), uint64_t(uint8_t(r.port_number) << 8 | uint8_t(r.port_number >> 8)));
                EXPECT_EQ(number(row[10]), r.sequence_id);
                EXPECT_EQ(number(row[11]), r.control_field);
                EXPECT_EQ(std::stoi(row[12]), r.log_message_interval);
                // tshark leaves both cells empty unless it flags the frame as malformed or adds an
                // expert note.
                EXPECT_EQ(row[13], "") << "no malformed packet";
                EXPECT_EQ(row[14], "") << "no expert note";
                EXPECT_EQ(epoch_ns(row[0]), messages[i].monotonic_ns);
            }

            // The six figures follow from what tshark shows.
            std::map<uint64_t, int> sides; // sequence id -> Sync (1) | Follow_Up (2)
            std::vector<uint64_t> sync_ids, sync_times;
            for (const auto& row : rows) {
                const uint64_t seq = number(row[10]);
                if (number(row[1]) == 0) {
                    sides[seq] |= 1;
                    sync_ids.push_back(seq);
                    sync_times.push_back(epoch_ns(row[0]));
                } else {
                    sides[seq] |= 2;
                }
            }
            uint64_t complete = 0;
            for (const auto& [seq, mask] : sides) complete += mask == 3;
            uint64_t gaps = 0;
            // Missing ids between consecutive Syncs, for example ids 5 and 7 give 7 - 5 - 1 = 1.
            for (size_t i = 1; i < sync_ids.size(); ++i) gaps += sync_ids[i] - sync_ids[i - 1] - 1;
            // n Syncs give n - 1 intervals; Syncs at 0 and 125 ms give a mean of 125 ms.
            const uint64_t mean = (sync_times.back() - sync_times.front()) / (sync_times.size() - 1);

            uint64_t values[6];
            // The replay is run on its own and its six figures must match those recomputed from
            // tshark's rows.
            ASSERT_EQ(tonvik_test_ptp_replay(domain, scenario, values), 0);
            EXPECT_EQ(values[0], 1u);
            EXPECT_EQ(values[1], complete);
            EXPECT_EQ(values[2], sides.size()) << "every sequence id holds its pair slot";
            EXPECT_EQ(values[3], gaps);
            EXPECT_EQ(values[4], mean);
            EXPECT_EQ(values[5], 1u);
        }
    }
}

// ---- a live linuxptp master ------------------------------------------------

TEST(PtpPeer, LiveLinuxptpMasterIsObservedAsTsharkDecodesIt)
{
    NamespacePair ns;
    // Only a failure to create any namespace skips; namespaces that were made but could not be
    // wired fail the test.
    if (!ns.ready && !ns.failed_setup)
        GTEST_SKIP() << "cannot create network namespaces here (" << ns.error << ")";
    ASSERT_TRUE(ns.ready) << ns.error;
    TempDir dir;
    ASSERT_FALSE(dir.path().empty());

    const std::string config_path = dir.path() + "/ptp4l.conf";
    // Announce every 2^-2 s = 250 ms and Sync every 2^-3 s = 125 ms, with a short receipt timeout
    // so ptp4l soon takes the master role; the socket sits in the temporary directory, apart from
    // any other ptp4l.
    std::ofstream(config_path) << "[global]\n"
                                  "domainNumber 24\n"
                                  "priority1 100\n"
                                  "logAnnounceInterval -2\n"
                                  "logSyncInterval -3\n"
                                  "announceReceiptTimeout 2\n"
                                  "free_running 1\n" // never touch a clock
                                  "uds_address " + dir.path() + "/ptp4l.sock\n";
    const std::string pcap = dir.path() + "/live.pcap";
    const std::string capture_log = dir.path() + "/tcpdump.log";
    const std::string ptp4l_log = dir.path() + "/ptp4l.log";

    // tcpdump starts first, in the peer namespace; -U writes each packet at once and nano
    // precision makes read_pcap take the nanosecond branch.
    Child capture({"ip", "netns", "exec", ns.b, "tcpdump", "-i", ns.link_b, "-n", "-U", "-w", pcap,
                   "--time-stamp-precision=nano", "udp port 319 or udp port 320"},
                  capture_log);
    ASSERT_TRUE(capture.started());
    // Waiting for tcpdump to report listening keeps the master's first messages from being missed.
    ASSERT_TRUE(wait_for_text(capture_log, "listening on", std::chrono::seconds(5))) << "tcpdump did not start";
    // -S picks software timestamps, -4 UDP over IPv4, -m logs to stdout, which is where the role
    // message is awaited.
    Child master({"ip", "netns", "exec", ns.a, "ptp4l", "-i", ns.link_a, "-S", "-4", "-m", "-f", config_path}, ptp4l_log);
    ASSERT_TRUE(master.started());
    ASSERT_TRUE(wait_for_text(ptp4l_log, "assuming the grand master role", std::chrono::seconds(10)))
        << "ptp4l did not become master";
    // 2.5 s at 8 Sync per second is about 20 Syncs, plus Follow_Ups and Announces.
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    // The master stops first and the capture 100 ms later, so the last messages are on disk; a
    // record cut short at the end is dropped by read_pcap.
    master.stop(SIGTERM);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    capture.stop(SIGINT);

    const auto datagrams = read_pcap(pcap);
    const auto rows = tshark_fields(pcap, {"frame.time_epoch", "ptp.v2.messagetype", "ptp.v2.sequenceid",
                                           "ptp.v2.flags.twostep", "ptp.v2.domainnumber", "ptp.v2.clockidentity",
                                           "ptp.v2.sourceportid", "ptp.v2.messagelength",
                                           "ptp.v2.an.grandmasterclockidentity"});
    // The filter keeps only UDP ports 319 and 320, so each captured datagram must dissect as PTP
    // for rows and results to line up by index.
    ASSERT_EQ(rows.size(), datagrams.size()) << "every captured datagram is PTP";
    ASSERT_GE(rows.size(), 20u) << "a few seconds of a master at 8 Sync per second";

    // Feed the capture: a first tick before the first message, then one every
    // 250 ms of capture time, and a last one just after the last message.
    constexpr uint64_t kOffset = 1'000'000'000; // monotonic time of the capture's start
    // Monotonic times are capture offsets from the first datagram plus 1 s, so a datagram 600 ms
    // in is fed at 1.6 s after the ticks at 1.25 s and 1.5 s.
    const uint64_t start = datagrams.front().time_ns;
    auto config = default_config();
    config.pairing_check = 1;
    Observer o(config);
    // The first tick falls 1 ms before the first message.
    ASSERT_EQ(o.tick(kOffset - kMs), 0);
    uint64_t next_tick = kOffset + 250 * kMs;
    std::vector<tonvik_ptp_ingest_result> results;
    for (const auto& d : datagrams) {
        const uint64_t at = kOffset + (d.time_ns - start);
        // Every tick due at or before a datagram's time is issued before it is ingested.
        while (at >= next_tick) {
            ASSERT_EQ(o.tick(next_tick), 0);
            next_tick += 250 * kMs;
        }
        ASSERT_EQ(o.ingest(capture_descriptor(d, at)), 0);
        results.push_back(o.last);
    }
    // The last tick falls 1 ms after the last message, and the pending count below is measured
    // from it.
    const uint64_t final_tick = kOffset + (datagrams.back().time_ns - start) + kMs;
    ASSERT_EQ(o.tick(final_tick), 0);

    // Message by message.
    std::map<uint32_t, uint64_t> per_type;
    std::map<uint32_t, std::vector<uint64_t>> ids;
    std::vector<uint64_t> sync_times;
    std::map<uint64_t, std::pair<int, uint64_t>> pairs; // id -> sides, first time
    uint64_t one_step = 0;
    std::set<std::string> grandmasters;
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(i);
        const auto& row = rows[i];
        const auto& r = results[i];
        const uint32_t type = uint32_t(number(row[1]));
        EXPECT_EQ(r.outcome, 0u);
        EXPECT_EQ(r.message_type, type);
        EXPECT_EQ(r.sequence_id, number(row[2]));
        EXPECT_EQ((r.flag_field & TONVIK_PTP_FLAG_TWO_STEP) ? 1u : 0u, number(row[3]));
        EXPECT_EQ(r.domain_number, number(row[4]));
        EXPECT_EQ(r.domain_number, 24u);
        EXPECT_EQ(hex_identity(r.clock_identity), row[5]);
        EXPECT_EQ(r.message_length, number(row[7]));
        EXPECT_EQ(r.source_index, 0);
        per_type[type]++;
        ids[type].push_back(number(row[2]));
        // The same capture-time mapping as the feed, here from tshark's frame time.
        const uint64_t at = kOffset + (epoch_ns(row[0]) - start);
        if (type == TONVIK_PTP_TYPE_SYNC || type == TONVIK_PTP_TYPE_FOLLOW_UP) {
            // Each pair records which sides have been seen and the time of its first message.
            auto& p = pairs[number(row[2])];
            if (p.first == 0) p.second = at;
            p.first |= type == TONVIK_PTP_TYPE_SYNC ? 1 : 2;
            const bool complete = p.first == 3;
            // A Sync or Follow_Up completes its pair only when the other side was already seen;
            // before that it is reported as half.
            EXPECT_EQ(r.pairing_result, complete ? TONVIK_PTP_PAIRING_COMPLETE : TONVIK_PTP_PAIRING_HALF);
        } else {
            // Types other than Sync and Follow_Up are Announce here, as the capture filter and
            // master config leave only types 0, 8 and 11.
            EXPECT_EQ(r.pairing_result, TONVIK_PTP_PAIRING_ANNOUNCE);
            grandmasters.insert(row[8]);
        }
        if (type == TONVIK_PTP_TYPE_SYNC) {
            sync_times.push_back(at);
            // A Sync without the two-step flag counts as one-step.
            one_step += number(row[3]) == 0;
        }
    }

    const auto s = o.snapshot(0);
    EXPECT_EQ(s.source_count, 1u);
    // Every message must have had outcome 0.
    EXPECT_EQ(s.outcome_count[0], rows.size());
    for (uint32_t type : {0u, 8u, 11u}) EXPECT_EQ(s.message_type_count[type], per_type[type]) << type;
    EXPECT_GT(per_type[0], 10u);
    EXPECT_GT(per_type[11], 3u);
    EXPECT_EQ(hex_identity(s.source_key.clock_identity), rows[0][5]);
    EXPECT_EQ(s.source_key.domain_number, 24u);
    // The source key's port number is byte-swapped as in the replay test before it is compared
    // with tshark's source port id.
    const uint16_t port = uint16_t(uint8_t(s.source_key.port_number) << 8 | uint8_t(s.source_key.port_number >> 8));
    EXPECT_EQ(port, number(rows[0][6]));

    // class_stats slots 0, 1 and 2 are compared with Sync, Follow_Up and Announce.
    const uint32_t classes[3] = {0, 8, 11};
    for (int k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        const auto& seq = ids[classes[k]];
        uint64_t gaps = 0;
        // Differences are cut to 16 bits, so a wrap from 65535 to 0 gives uint16_t(0 - 65535 - 1)
        // = 0 missing.
        for (size_t i = 1; i < seq.size(); ++i) gaps += uint16_t(seq[i] - seq[i - 1] - 1);
        const auto& c = s.class_stats[k];
        EXPECT_EQ(c.received, seq.size());
        EXPECT_EQ(c.accepted, seq.size());
        EXPECT_EQ(c.sequence_gaps, gaps);
        EXPECT_EQ(c.duplicates + c.late + c.too_old, 0u);
        EXPECT_EQ(c.timestamp_breaks, 0u);
    }

    // Every interval between Sync messages lies in trusted periods.
    const auto& sync = s.class_stats[0];
    EXPECT_EQ(sync.interval_count, sync_times.size() - 1);
    EXPECT_EQ(sync.interval_sum_ns, sync_times.back() - sync_times.front());
    EXPECT_EQ(sync.interval_mean_ns, (sync_times.back() - sync_times.front()) / (sync_times.size() - 1));
    // Bounds around the configured 125 ms Sync period.
    EXPECT_GT(sync.interval_mean_ns, 100 * kMs);
    EXPECT_LT(sync.interval_mean_ns, 150 * kMs);

    // Two-step pairing as tshark's sequence ids show it.
    uint64_t complete = 0, pending = 0;
    for (const auto& [id, p] : pairs) {
        complete += p.first == 3;
        // A pair counts as pending while its first message lies less than window_ns before the
        // final tick.
        pending += final_tick - p.second < config.window_ns;
    }
    EXPECT_EQ(s.one_step_syncs, one_step);
    EXPECT_EQ(s.matched_pairs, complete);
    EXPECT_EQ(s.tainted_pairs, 0u);
    EXPECT_EQ(s.pair_conflicts, 0u);
    EXPECT_EQ(s.expired_half_pairs, 0u);
    EXPECT_EQ(s.pairs_pending, pending);
    EXPECT_EQ(s.pairing_health.condition, TONVIK_PTP_CONDITION_GOOD);
    EXPECT_EQ(s.pairing_health.raised, 0u);

    ASSERT_EQ(grandmasters.size(), 1u);
    EXPECT_EQ(hex_identity(s.grandmaster_identity), *grandmasters.begin());
    EXPECT_EQ(s.grandmaster_changes, 0u);
    EXPECT_EQ(s.capture_trusted, 1u);
}

} // namespace
