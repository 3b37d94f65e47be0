// Our RTP packets as an independent dissector reads them: a capture file with
// Ethernet/IPv4/UDP framing to port 5004, read back by tshark's RTP dissector.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "core/packet/packet.h"

namespace tonvik {
namespace {

// Appends the low 16 bits of v big-endian, high byte first.
void put16(std::string& s, std::uint32_t v) {
  s.push_back(static_cast<char>(v >> 8));
  s.push_back(static_cast<char>(v));
}
void put32(std::string& s, std::uint32_t v) {
  put16(s, v >> 16);
  put16(s, v);
}
// Little-endian, as the capture-file headers are written; the network headers use put16 and put32.
void put32le(std::string& s, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>(v >> (8 * i)));
}

// Internet checksum: adds 16-bit big-endian words, pads an odd last byte with a zero low byte,
// folds carries back into 16 bits and returns the complement; sum lets a caller seed the total.
std::uint16_t checksum(const std::string& bytes, std::uint32_t sum = 0) {
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    sum += static_cast<std::uint8_t>(bytes[i]) << 8 | static_cast<std::uint8_t>(bytes[i + 1]);
  }
  if (bytes.size() % 2) sum += static_cast<std::uint8_t>(bytes.back()) << 8;
  while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
  return static_cast<std::uint16_t>(~sum);
}

// One Ethernet frame carrying the RTP bytes from 127.0.0.1:40000 to 127.0.0.1:5004.
std::string frame(const std::vector<std::uint8_t>& rtp, std::uint16_t ip_id) {
  const std::string payload(rtp.begin(), rtp.end());
  const std::uint32_t src = 0x7f000001, dst = 0x7f000001;
  std::string udp;
  put16(udp, 40000);
  put16(udp, 5004);
  // UDP length covers the 8-byte header plus the payload, e.g. 308 for a 300-byte RTP packet.
  put16(udp, static_cast<std::uint32_t>(8 + payload.size()));
  // The checksum field is zero while the sum is computed and is filled in at bytes 6-7 afterwards.
  put16(udp, 0);
  udp += payload;
  // The pseudo-header of source, destination, protocol 17 and UDP length is summed together with
  // the datagram, as UDP over IPv4 requires.
  std::string pseudo;
  put32(pseudo, src);
  put32(pseudo, dst);
  put16(pseudo, 17);
  put16(pseudo, static_cast<std::uint32_t>(udp.size()));
  std::uint16_t udp_sum = checksum(pseudo + udp);
  // A computed zero is sent as 0xffff, because zero in this field means that no checksum is
  // present.
  if (udp_sum == 0) udp_sum = 0xffff;
  udp[6] = static_cast<char>(udp_sum >> 8);
  udp[7] = static_cast<char>(udp_sum);

  std::string ip;
  // 0x45 means IPv4 with a header length of five 32-bit words, i.e. 20 bytes.
  ip.push_back(0x45);
  ip.push_back(0);
  put16(ip, static_cast<std::uint32_t>(20 + udp.size()));
  // Each frame gets its own identification, taken from the running frame index.
  put16(ip, ip_id);
  // 0x4000 sets the don't-fragment flag with a fragment offset of 0.
  put16(ip, 0x4000);
  // Time to live 64; the following byte is protocol 17, UDP.
  ip.push_back(64);
  ip.push_back(17);
  put16(ip, 0);
  put32(ip, src);
  put32(ip, dst);
  // The header checksum is computed while bytes 10-11 are still zero, then written into them.
  const std::uint16_t ip_sum = checksum(ip);
  ip[10] = static_cast<char>(ip_sum >> 8);
  ip[11] = static_cast<char>(ip_sum);

  // Destination and source MAC addresses; EtherType 0x0800 for IPv4 follows.
  std::string eth = std::string("\x02\x00\x00\x00\x00\x02\x02\x00\x00\x00\x00\x01", 12);
  put16(eth, 0x0800);
  return eth + ip + udp;
}

// Returns a shell command's standard output, or an empty string if the pipe cannot be opened.
std::string run(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  std::array<char, 4096> buf;
  std::size_t got;
  while ((got = std::fread(buf.data(), 1, buf.size(), pipe)) > 0) out.append(buf.data(), got);
  pclose(pipe);
  return out;
}

// Lowercase hex with no separators, matching the dissector's payload once its colons are removed.
std::string hex(const std::uint8_t* p, std::size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (std::size_t i = 0; i < n; ++i) {
    s.push_back(digits[p[i] >> 4]);
    s.push_back(digits[p[i] & 15]);
  }
  return s;
}

struct Stream {
  Profile profile;
  std::uint64_t packets;
};

TEST(PacketPeer, TsharkReadsHeaderWrapsAndPayloads) {
  // Skips rather than fails when the dissector is not on the PATH.
  if (std::system("command -v tshark >/dev/null 2>&1") != 0) GTEST_SKIP() << "tshark is not installed";

  // The default profile wraps its sequence at packet 36 and its timestamp at
  // packet 86; two more formats ride along under their own SSRCs.
  std::vector<Stream> streams;
  // 120 packets reach past both the sequence and the timestamp wrap.
  streams.push_back({Profile::default_profile(), 120});
  Profile l16 = Profile::default_profile();
  l16.format = "L16";
  l16.channels = 8;
  l16.ssrc = 0xfedcba98;
  l16.payload_type = 127;
  streams.push_back({l16, 3});
  Profile am = Profile::default_profile();
  am.format = "AM824";
  am.channels = 6;
  am.ssrc = 3000;
  am.payload_type = 100;
  streams.push_back({am, 5});
  for (const Stream& s : streams) ASSERT_TRUE(s.profile.validate().ok());

  char path[] = "/tmp/tonvik-rtp-XXXXXX.pcap";
  // The 5 keeps the ".pcap" suffix intact while XXXXXX is replaced; the descriptor is closed at
  // once and the file is rewritten by path.
  const int fd = mkstemps(path, 5);
  ASSERT_GE(fd, 0);
  close(fd);
  std::string pcap;
  // Classic pcap global header: magic, version, zone and accuracy 0, snapshot length 65535, link
  // type.
  put32le(pcap, 0xa1b2c3d4);
  pcap += std::string("\x02\x00\x04\x00", 4);  // version 2.4
  put32le(pcap, 0);
  put32le(pcap, 0);
  put32le(pcap, 65535);
  put32le(pcap, 1);  // Ethernet
  std::map<std::uint32_t, std::vector<std::vector<std::uint8_t>>> sent;
  std::uint32_t index = 0;
  for (const Stream& s : streams) {
    // index runs across all streams, so every frame gets a distinct IP identification and capture
    // time.
    for (std::uint64_t n = 0; n < s.packets; ++n, ++index) {
      auto rtp = packet(s.profile, n);
      const std::string f = frame(rtp, static_cast<std::uint16_t>(index));
      // Capture times step 1 ms per frame: whole seconds from a fixed base plus index/1000, and
      // (index%1000)*1000 microseconds.
      put32le(pcap, 1700000000 + index / 1000);
      put32le(pcap, (index % 1000) * 1000);
      // Captured and original lengths are equal, so no frame is truncated.
      put32le(pcap, static_cast<std::uint32_t>(f.size()));
      put32le(pcap, static_cast<std::uint32_t>(f.size()));
      pcap += f;
      sent[s.profile.ssrc].push_back(std::move(rtp));
    }
  }
  std::ofstream(path, std::ios::binary) << pcap;

  // -d decodes UDP port 5004 as RTP; each row is ten tab-separated fields in the listed order,
  // with stderr thrown away.
  const std::string out = run(std::string("tshark -n -r ") + path +
                              " -d udp.port==5004,rtp -T fields -E separator=/t -e rtp.version -e rtp.p_type"
                              " -e rtp.seq -e rtp.timestamp -e rtp.ssrc -e rtp.marker -e rtp.padding -e rtp.ext"
                              " -e rtp.cc -e rtp.payload 2>/dev/null");
  // The file is removed before any assertion can return early from the test.
  std::remove(path);

  std::map<std::uint32_t, std::uint64_t> next;
  std::istringstream lines(out);
  std::string line;
  std::size_t rows = 0;
  while (std::getline(lines, line)) {
    std::istringstream cols(line);
    std::vector<std::string> c;
    std::string col;
    while (std::getline(cols, col, '\t')) c.push_back(col);
    ASSERT_EQ(c.size(), 10u) << line;
    ++rows;
    // Base 0 lets stoul read either decimal or 0x-prefixed hex SSRC text.
    const std::uint32_t ssrc = static_cast<std::uint32_t>(std::stoul(c[4], nullptr, 0));
    ASSERT_TRUE(sent.count(ssrc)) << line;
    // Rows of one SSRC arrive in send order, so a per-SSRC counter yields the packet number n.
    const std::uint64_t n = next[ssrc]++;
    const Profile& p = std::find_if(streams.begin(), streams.end(),
                                    [&](const Stream& s) { return s.profile.ssrc == ssrc; })->profile;
    const auto& bytes = sent[ssrc].at(n);
    EXPECT_EQ(c[0], "2");
    EXPECT_EQ(std::stoul(c[1]), p.payload_type);
    // Sequence is start plus n modulo 65536: with the default start of 65500, packet 36 gives
    // 65536, which wraps to 0.
    EXPECT_EQ(std::stoul(c[2]), (p.sequence + n) % 65536) << "packet " << n;
    // The timestamp advances by the profile's frames per packet, modulo 2^32.
    EXPECT_EQ(std::stoul(c[3]), (p.timestamp + n * p.frames) % (std::uint64_t{1} << 32)) << "packet " << n;
    // Marker, padding and extension may print as 0 or False; either form is accepted.
    for (int k : {5, 6, 7}) EXPECT_TRUE(c[k] == "0" || c[k] == "False") << line.substr(0, 80);
    EXPECT_EQ(c[8], "0");
    std::string payload = c[9];
    payload.erase(std::remove(payload.begin(), payload.end(), ':'), payload.end());
    EXPECT_EQ(payload.size() / 2, p.payload_bytes());
    // The payload must equal the sent bytes after the 12-byte RTP header.
    EXPECT_EQ(payload, hex(bytes.data() + 12, bytes.size() - 12)) << "packet " << n;
  }
  // 120 + 3 + 5 packets across the three streams.
  EXPECT_EQ(rows, 128u);
  EXPECT_EQ(next[1042], 120u);
  EXPECT_EQ(next[0xfedcba98], 3u);
  EXPECT_EQ(next[3000], 5u);
  // The wraps themselves, as the dissector printed them.
  EXPECT_NE(out.find("\t65535\t"), std::string::npos);
  // Packet 85: 65500 + 85 = 65585 wraps to 49, and 0xfffff000 + 85 × 48 = 4294963200 + 4080 =
  // 4294967280.
  EXPECT_NE(out.find("\t49\t4294967280\t"), std::string::npos);  // packet 85
  // One packet later the timestamp is 4294967328 - 2^32 = 32.
  EXPECT_NE(out.find("\t50\t32\t"), std::string::npos);  // packet 86: timestamp wrapped
}

}  // namespace
}  // namespace tonvik
