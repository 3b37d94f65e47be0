/*
 * Builds SDP transport descriptions for the two legs of a profile. An `SdpSession` holds a
 * process-unique identity from `new_description_id`, a version and the profile. `configure` raises
 * the version only when the profile's JSON text changes. `describe` validates one leg and composes
 * the SDP text, session id and filename from these three values. The helpers normalize session
 * names over UTF-8 code points and print 128-bit ids in decimal.
 */
#include "core/sdp/description.h"

#include <ctime>
#include <mutex>

#include "core/base/ipv4.h"
#include "core/json/number_text.h"
#include "core/profile/profile_json.h"

namespace tonvik {
namespace {

constexpr u128 kU128Max = ~u128{0};

// This mutex-guarded state is shared by every caller in the process, so identities strictly
// increase across threads.
std::mutex g_identity_mutex;
u128 g_last_identity = 0;

constexpr const char* kClock = "Software-paced sender clock; PTP lock/reference/domain unknown";
constexpr const char* kWarning =
    "Transport description only: not proof of transmission, reception, playback or ST 2110/AES67 clock "
    "conformance. Fault injection can deliberately violate the described transport.";

// Decodes one UTF-8 code point (input is valid UTF-8); returns its length.
std::size_t decode(const std::string& s, std::size_t i, std::uint32_t& cp) {
  const auto c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) {
    cp = c;
    return 1;
  }
  // The lead byte chooses the sequence length, which is clamped at the end of the string.
  std::size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
  if (i + n > s.size()) n = s.size() - i;
  // The mask keeps the lead byte's payload bits. For example, "é" is C3 A9: n = 2, cp = C3 & 1F =
  // 03, then (03 << 6) | 29 = E9.
  cp = c & (0x7F >> n);
  for (std::size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  return n;
}

// This covers the C0 controls, DEL and the C1 controls.
bool is_control(std::uint32_t cp) { return cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F); }

bool is_white_space(std::uint32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
         cp == 0x3000;
}

}  // namespace

std::string u128_to_string(u128 value) {
  if (value == 0) return "0";
  std::string s;
  while (value > 0) {
    // Digits are produced least significant first and reversed at the end, so 120 builds "021" and
    // returns "120".
    s.push_back(static_cast<char>('0' + static_cast<int>(value % 10)));
    value /= 10;
  }
  return {s.rbegin(), s.rend()};
}

Result<u128> new_description_id() {
  timespec ts{};
  if (clock_gettime(CLOCK_REALTIME, &ts) != 0 || ts.tv_sec < 0) return Error{"Session clock unavailable"};
  std::lock_guard lock(g_identity_mutex);
  // The exhaustion check comes before the `+ 1`, so the increment below cannot wrap to 0.
  if (g_last_identity == kU128Max) return Error{"Session identity exhausted"};
  const u128 now_ns = static_cast<u128>(ts.tv_sec) * 1'000'000'000u + static_cast<u128>(ts.tv_nsec);
  // For example, if the last id was 1000 and the clock reads 990, the id is 1001; if the clock
  // reads 2000, the id is 2000. Ids keep rising even if the realtime clock steps back.
  const u128 id = now_ns < g_last_identity + 1 ? g_last_identity + 1 : now_ns;
  g_last_identity = id;
  return id;
}

std::string sdp_session_name(const std::string& name, std::uint64_t leg) {
  std::string joined;
  std::string piece;
  auto flush = [&] {
    if (piece.empty()) return;
    if (!joined.empty()) joined.push_back(' ');
    joined += piece;
    piece.clear();
  };
  for (std::size_t i = 0; i < name.size();) {
    std::uint32_t cp = 0;
    const std::size_t n = decode(name, i, cp);
    // Each run of control or white-space code points becomes one separator, and leading and
    // trailing runs vanish. For example, "  Test\tSignal " with leg 0 becomes "Test Signal — leg
    // A".
    if (is_control(cp) || is_white_space(cp)) {
      flush();
    } else {
      piece.append(name, i, n);
    }
    i += n;
  }
  flush();
  // An empty or all-blank name falls back to a fixed default.
  if (joined.empty()) joined = "Tonvik Test";
  return joined + " \u2014 leg " + (leg == 0 ? "A" : "B");
}

void write_json(json::Writer& w, const SdpDescription& d) {
  w.begin_object();
  w.key("sdp");
  w.string(d.sdp);
  w.key("session_id");
  w.string(d.session_id);
  w.key("session_version");
  w.string(d.session_version);
  w.key("leg");
  w.u64(d.leg);
  w.key("session_name");
  w.string(d.session_name);
  w.key("filename");
  w.string(d.filename);
  w.key("scope");
  w.string(d.scope);
  w.key("clock");
  w.string(d.clock);
  w.key("warning");
  w.string(d.warning);
  w.end_object();
}

Result<SdpSession> SdpSession::create(Profile profile) {
  if (Status s = profile.validate(); !s) return Error{s.error()};
  auto id = new_description_id();
  if (!id) return Error{id.error()};
  return SdpSession(*id, 1, std::move(profile));
}

Result<bool> SdpSession::configure(Profile profile) {
  if (Status s = profile.validate(); !s) return Error{s.error()};
  // Profiles are compared by their serialized JSON text. An unchanged profile returns false and
  // keeps the current version.
  if (json::to_text(profile_) == json::to_text(profile)) return false;
  // The exhaustion check precedes the increment, so the version never wraps.
  if (version_ == UINT64_MAX) return Error{"Session version exhausted"};
  ++version_;
  profile_ = std::move(profile);
  return true;
}

Result<SdpDescription> SdpSession::describe(std::uint64_t leg_index, bool actual_run) const {
  if (Status s = profile_.validate(); !s) return Error{s.error()};
  if (leg_index > 1) return Error{"Select leg A or B"};
  const Leg& leg = profile_.legs[leg_index];
  if (!leg.enabled) return Error{"Selected leg is disabled"};
  const Ipv4 source = leg.interface.local_ip;
  if (is_unspecified(source) || is_broadcast(source) || is_multicast(source)) {
    return Error{"SDP origin requires a unicast source IPv4 address"};
  }
  const auto destination = parse_ipv4(leg.destination_ip);
  if (!destination) return Error{"Invalid destination IPv4 address"};
  // Source and destination must be both loopback or both non-loopback.
  if (is_loopback_net(source) != is_loopback_net(*destination)) {
    return Error{"Loopback and physical source/destination must not be mixed"};
  }
  std::string connection = format_ipv4(*destination);
  // A multicast connection address carries the TTL suffix /1; a unicast address carries none.
  if (is_multicast(*destination)) connection += "/1";
  const std::string session_name = sdp_session_name(profile_.name, leg_index);
  // This bound keeps `identity_ * 2 + leg_index` inside 128 bits. Identity 5 gives session id 10
  // for leg A and 11 for leg B, so the two legs never share an id.
  if (identity_ >= (u128{1} << 127)) return Error{"Session identity exhausted"};

  SdpDescription d;
  d.session_id = u128_to_string(identity_ * 2 + leg_index);
  d.session_version = std::to_string(version_);
  d.leg = leg_index;
  d.session_name = session_name;
  d.scope = actual_run ? "last_run" : "configured";
  d.clock = kClock;
  d.warning = kWarning;
  const std::string pt = std::to_string(profile_.payload_type);
  // The ptime is the packet time in milliseconds at 48 kHz. 6 frames give 0.125, and 48 frames
  // give a whole value whose trailing ".0" is trimmed, if present, to read "1".
  std::string ptime = json::format_f64(static_cast<double>(profile_.frames) / 48.0);
  if (ptime.size() > 2 && ptime.compare(ptime.size() - 2, 2, ".0") == 0) ptime.resize(ptime.size() - 2);
  d.sdp = "v=0\r\n"
          "o=- " + d.session_id + " " + d.session_version + " IN IP4 " + format_ipv4(source) + "\r\n"
          "s=" + session_name + "\r\n"
          "i=Tonvik software-paced test transport; no receiver or PTP qualification\r\n"
          "c=IN IP4 " + connection + "\r\n"
          "t=0 0\r\n"
          "m=audio " + std::to_string(leg.port) + " RTP/AVP " + pt + "\r\n"
          "a=rtpmap:" + pt + " " + profile_.format + "/48000/" + std::to_string(profile_.channels) + "\r\n"
          "a=ptime:" + ptime + "\r\n"
          "a=mediaclk:sender\r\n"
          "a=sendonly\r\n";
  // For example, a configured leg B with id 11 at version 3 gets the filename
  // "tonvik-configured-leg-b-11-v3.sdp".
  d.filename = "tonvik-" + d.scope + "-leg-" + (leg_index == 0 ? "a" : "b") + "-" + d.session_id + "-v" +
               d.session_version + ".sdp";
  return d;
}

Result<SdpDescription> checked_sdp(const Profile& profile, std::uint64_t leg) {
  // Each call creates a fresh session, so the description gets a new identity and version 1.
  auto session = SdpSession::create(profile);
  if (!session) return Error{session.error()};
  return session->describe(leg, false);
}

}  // namespace tonvik
