/*
 * Holds the fixed recipe and channel-layout tables, the default profile, the derived packet
 * quantities and the validation of a Profile. validate runs its numbered checks in a fixed order
 * and returns only the first failure's message, so an earlier check hides later ones. Derived
 * values such as packet_count rely on the bounds that validate enforces. conflicts_with tells
 * whether two profiles would send colliding streams.
 */
#include "core/profile/profile.h"

#include <cmath>

#include "core/base/ipv4.h"

namespace tonvik {
namespace {

// known_recipe searches this linearly, and recipe_names returns it as is, so its order is the
// order callers see.
constexpr std::array<std::string_view, 11> kRecipes = {
    "tone",         "channel-id",    "silence",      "missing-channel", "imbalance",     "phase-inversion",
    "near-full-scale", "loudness-high", "loudness-low", "true-peak",     "repeated-audio"};

struct LayoutEntry {
  std::string_view name;
  std::uint64_t channels;
};
// Maps a layout name to its channel count; it is consulted only when a profile declares a layout.
constexpr std::array<LayoutEntry, 7> kLayouts = {{{"mono", 1},
                                                   {"stereo_left_right", 2},
                                                   {"lcr", 3},
                                                   {"quad", 4},
                                                   {"surround50", 5},
                                                   {"surround51", 6},
                                                   {"surround71", 8}}};

bool known_recipe(std::string_view r) {
  for (auto name : kRecipes) {
    if (name == r) return true;
  }
  return false;
}

}  // namespace

std::string default_mode() { return "unicast"; }
std::string default_destination() { return "127.0.0.1"; }

const std::array<std::string_view, 11>& recipe_names() { return kRecipes; }

std::optional<std::uint64_t> channel_layout_channels(std::string_view name) {
  for (const auto& e : kLayouts) {
    if (e.name == name) return e.channels;
  }
  return std::nullopt;
}

// Only leg A is enabled, and leg B has its own port, so enabling B does not trip the A/B port
// check. The 1000–3000 ms fault window fits inside the 5000 ms duration, and drop_every and
// duplicate_every at 0 keep the legacy controls off.
Profile Profile::default_profile() {
  Profile p;
  p.name = "Stereo reference";
  p.format = "L24";
  p.channels = 2;
  p.frames = 48;
  p.duration_ms = 5000;
  p.level_dbfs = -18.0;
  p.recipe = "tone";
  p.seed = 1;
  p.ssrc = 1042;
  p.sequence = 65500;
  p.timestamp = 4294963200u;
  p.payload_type = 96;
  for (std::size_t i = 0; i < 2; ++i) {
    Leg& leg = p.legs[i];
    leg.enabled = i == 0;
    leg.port = i == 0 ? 5004 : 5006;
    leg.interface = InterfaceSelection::default_selection();
    leg.destination_ip = default_destination();
    leg.destination_mode = default_mode();
    leg.drop_every = 0;
    leg.duplicate_every = 0;
    leg.fault_start_ms = 1000;
    leg.fault_end_ms = 3000;
  }
  return p;
}

// Returning 0 for an unknown format makes payload_bytes 0; validate rejects the format itself
// before that matters.
std::uint64_t Profile::bytes_per_sample() const {
  if (format == "L16") return 2;
  if (format == "L24") return 3;
  if (format == "AM824") return 4;
  return 0;
}

std::uint64_t Profile::packet_count() const {
  // Guards the division below against frames 0.
  if (frames == 0) return 0;
  // Samples are counted at 48 per millisecond and rounded up to whole packets: 5000 ms at 48
  // frames gives 240000 / 48 = 5000. For every frame count validate allows, the division is exact.
  const std::uint64_t samples = std::uint64_t{duration_ms} * 48;
  return (samples + frames - 1) / frames;
}

Status Profile::validate() const {
  // 1. Basic bounds.
  const bool bounds_ok = [&] {
    if (name.size() > kMaxNameBytes) return false;
    if (format != "L16" && format != "L24" && format != "AM824") return false;
    if (channels < 1 || channels > 8) return false;
    if (frames != 6 && frames != 12 && frames != 24 && frames != 48) return false;
    if (payload_bytes() > kMaxPayloadBytes) return false;
    if (duration_ms < 1 || duration_ms > 60000) return false;
    // isfinite comes first because a NaN level would pass both range comparisons.
    if (!std::isfinite(level_dbfs) || level_dbfs > 0.0 || level_dbfs < -90.0) return false;
    if (payload_type < 96 || payload_type > 127) return false;
    return known_recipe(recipe);
  }();
  if (!bounds_ok) {
    return Error{
        "Invalid profile: L16/L24/AM824 PCM, 48kHz, 1\u20138 channels, bounded packet/duration/level and known "
        "recipe required"};
  }
  // 2-3. Declared layout.
  if (channel_layout) {
    // A layout is optional; when one is given it must be known and match channels, so surround51
    // needs 6.
    auto count = channel_layout_channels(*channel_layout);
    if (!count) return Error{"Unknown explicit channel layout"};
    if (*count != channels) return Error{"Declared channel layout does not match channel count"};
  }
  // 4. AM824 shape.
  if (format == "AM824" && (frames != 48 || (channels != 2 && channels != 4 && channels != 6))) {
    return Error{"AM824 PCM profile requires 48 frames and 2/4/6 channels"};
  }
  // 5-6. Recipes with a channel requirement.
  if ((recipe == "missing-channel" || recipe == "phase-inversion" || recipe == "imbalance") && channels != 2) {
    return Error{"This Monitor channel alarm recipe requires stereo"};
  }
  if ((recipe == "true-peak" || recipe == "loudness-low" || recipe == "loudness-high") && channels > 2) {
    return Error{"This qualified loudness/peak recipe requires mono or stereo"};
  }
  // 7. Enabled legs, A first.
  for (const Leg& leg : legs) {
    // Legs are checked in order, so a bad leg A is reported before leg B; disabled legs skip these
    // address checks.
    if (!leg.enabled) continue;
    auto dest = parse_ipv4(leg.destination_ip);
    if (!dest) return Error{"Invalid destination IPv4 address"};
    // Any destination outside the loopback network needs allow_external.
    if (!is_loopback_net(*dest) && !allow_external) {
      return Error{"External destination requires explicit bounded-test authorization"};
    }
    // Unspecified and broadcast addresses fail in both modes; multicast mode needs a multicast
    // address, and unicast mode a non-multicast one.
    const bool mode_ok = !is_unspecified(*dest) && !is_broadcast(*dest) &&
                         ((leg.destination_mode == "unicast" && !is_multicast(*dest)) ||
                          (leg.destination_mode == "multicast" && is_multicast(*dest)));
    if (!mode_ok) return Error{"Destination IP and unicast/multicast mode disagree or are unsupported"};
    if (leg.interface.id.size() > kMaxInterfaceIdBytes || is_unspecified(leg.interface.local_ip)) {
      return Error{"Select a current source interface and local IPv4 address"};
    }
  }
  // 8.
  if (!legs[0].enabled && !legs[1].enabled) return Error{"Enable at least one leg"};
  // 9. Both legs, enabled or not.
  for (const Leg& leg : legs) {
    // These checks apply to disabled legs too: a disabled leg with port 0, or with a window ending
    // past duration_ms, still fails. An every-N value of 0 means off, and 1 is rejected.
    if (leg.port == 0 || leg.fault_start_ms > leg.fault_end_ms || leg.fault_end_ms > duration_ms ||
        leg.drop_every == 1 || leg.duplicate_every == 1) {
      return Error{"Invalid leg port or bounded fault window (every must be zero or >=2)"};
    }
  }
  // 10.
  if (legs[0].enabled && legs[1].enabled && legs[0].port == legs[1].port &&
      legs[0].destination_ip == legs[1].destination_ip) {
    // Compares the destination text, not parsed addresses, and only when both legs are enabled.
    return Error{"A/B ports must differ"};
  }
  // 11. Scheduled faults exclude the legacy controls on their leg.
  for (const ScheduledFault& f : faults) {
    // A fault naming a leg above 1 is skipped in this check.
    if (f.leg > 1) continue;
    const Leg& leg = legs[f.leg];
    if (leg.drop_every != 0 || leg.duplicate_every != 0) {
      return Error{"Use either scheduled faults or legacy every-N controls on each leg"};
    }
  }
  // 12. Fault schedule.
  const Error schedule_error{
      "Fault schedules: <=64 non-overlapping per-leg packet ranges; delay1..100ms, sequence +/-32767, timestamp "
      "+/-48000; other values zero"};
  // The count is bounded before the quadratic overlap scan below.
  if (faults.size() > kMaxScheduledFaults) return schedule_error;
  const std::uint64_t count = packet_count();
  for (const ScheduledFault& f : faults) {
    if (!f.validate(count)) return schedule_error;
  }
  for (std::size_t i = 0; i < faults.size(); ++i) {
    for (std::size_t j = i + 1; j < faults.size(); ++j) {
      const ScheduledFault& a = faults[i];
      const ScheduledFault& b = faults[j];
      // Ranges are half-open: on one leg, [0,10) and [10,20) do not overlap, while [0,10) and
      // [9,12) do. Faults on different legs may overlap.
      if (a.leg == b.leg && a.start_packet < b.end_packet && b.start_packet < a.end_packet) return schedule_error;
    }
  }
  return {};
}

bool Profile::conflicts_with(const Profile& other) const {
  // Equal ssrc conflicts whatever the legs; otherwise only enabled legs are compared, by port and
  // destination text.
  if (ssrc == other.ssrc) return true;
  for (const Leg& a : legs) {
    if (!a.enabled) continue;
    for (const Leg& b : other.legs) {
      if (b.enabled && a.port == b.port && a.destination_ip == b.destination_ip) return true;
    }
  }
  return false;
}

}  // namespace tonvik
