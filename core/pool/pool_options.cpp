/*
 * Implements the pooled-run gate and the JSON form of the pool options. validate_pool checks
 * worker counts and the workload's shape first. It then walks the items in order, checking each
 * one's identity, profile, reservations and conflicts with earlier items, and returns the first
 * failure's message. reserve_item adds each item's packet rate, bandwidth and queue bytes to
 * running totals with checked arithmetic bounded by word_max. check_totals compares the sums with
 * the budgets only once every item is in.
 */
#include "core/pool/pool_options.h"

#include <string>
#include <unordered_set>

namespace tonvik {
namespace pool {
namespace {

// Fails when a x b would exceed max; the division test avoids computing the overflowing product,
// and an a of 0 always succeeds with 0.
bool mul(std::uint64_t a, std::uint64_t b, std::uint64_t max, std::uint64_t& out) {
  if (a != 0 && b > max / a) return false;
  out = a * b;
  return true;
}

bool add(std::uint64_t a, std::uint64_t b, std::uint64_t max, std::uint64_t& out) {
  // b is checked against max first, so that max - b cannot wrap.
  if (b > max || a > max - b) return false;
  out = a + b;
  return true;
}

}  // namespace

ItemShape ItemShape::of(const Profile& p) {
  ItemShape s;
  s.bytes_per_sample = p.format == "L16" ? 2 : p.format == "AM824" ? 4 : 3;
  // Counts the enabled legs among the profile's two, giving 0 to 2.
  s.legs = (p.legs[0].enabled ? 1 : 0) + (p.legs[1].enabled ? 1 : 0);
  s.frames = p.frames;
  s.channels = p.channels;
  return s;
}

Status reserve_item(ReservationTotals& totals, const ItemShape& item, const ReservationBounds& bounds) {
  const std::uint64_t max = bounds.word_max;
  // This guards the division by frames below.
  if (item.frames == 0) return Error{kPpsOverflow};  // never after profile validation

  std::uint64_t rate = 0;
  std::uint64_t pps = 0;
  // Packets per second are legs x (48000 / frames) x 2, so 2 legs at 48 frames give 2 x 1000 x 2 =
  // 4000.
  if (!mul(item.legs, 48'000 / item.frames, max, rate) || !mul(rate, 2, max, pps) ||
      !add(totals.packets_per_second, pps, max, totals.packets_per_second)) {
    return Error{kPpsOverflow};
  }

  std::uint64_t samples = 0;
  std::uint64_t payload = 0;
  std::uint64_t packet = 0;
  std::uint64_t bps = 0;
  // Bytes per second are pps x (frames x channels x bytes_per_sample + 12), so 4000 pps of
  // 48-frame, 2-channel L24 give 4000 x 300 = 1,200,000.
  if (!mul(item.frames, item.channels, max, samples) || !mul(samples, item.bytes_per_sample, max, payload) ||
      !add(payload, 12, max, packet) || !mul(pps, packet, max, bps) ||
      !add(totals.bytes_per_second, bps, max, totals.bytes_per_second)) {
    // A failure here leaves packets_per_second already including this item; validate_pool stops at
    // the first error, so the partial totals are not used.
    return Error{kBandwidthOverflow};
  }

  // Per leg 100 ms of packets plus four held by faults, and sixteen PCM
  // chunks of 3-byte samples.
  const std::uint64_t per_leg_packets = (4'800 + item.frames - 1) / item.frames;
  std::uint64_t packets = 0;
  std::uint64_t legs_bytes = 0;
  std::uint64_t queue = 0;
  std::uint64_t pcm = 0;
  std::uint64_t item_total = 0;
  // Queue bytes are packet x legs x (ceil(4800 / frames) + 4) + samples x 48. For 300-byte packets
  // on 2 legs at 48 frames with 96 samples, that gives 300 x 2 x 104 + 4608 = 67,008.
  if (!add(per_leg_packets, 4, max, packets) || !mul(packet, item.legs, max, legs_bytes) ||
      !mul(legs_bytes, packets, max, queue) || !mul(samples, 48, max, pcm) || !add(queue, pcm, max, item_total) ||
      !add(totals.queue_bytes, item_total, max, totals.queue_bytes)) {
    return Error{kQueueOverflow};
  }
  return {};
}

Status check_totals(const ReservationTotals& totals, const ReservationBounds& bounds) {
  // Rate and bandwidth share one message; exceeding either bound fails.
  if (totals.packets_per_second > bounds.packets_per_second || totals.bytes_per_second > bounds.bytes_per_second) {
    return Error{kOfferedLoadMessage};
  }
  if (totals.queue_bytes > bounds.queue_bytes) return Error{kQueueBudgetMessage};
  return {};
}

Status validate_pool(const PoolOptions& o, std::string_view name, std::string_view mode,
                     std::span<const ItemView> items, const ReservationBounds& bounds) {
  const bool workers_ok = o.workers >= 1 && o.workers <= 4;
  const bool analysis_ok =
      o.verify_output ? (o.analysis_workers >= 1 && o.analysis_workers <= 4) : o.analysis_workers == 0;
  // Both worker counts are checked before anything else, and either failure yields the same
  // message.
  if (!workers_ok || !analysis_ok) return Error{kWorkersMessage};
  // The name may be at most 128 bytes and the mode must be exactly "concurrent"; an empty list or
  // more than kMaxItems items fails.
  if (name.size() > 128 || mode != "concurrent" || items.empty() || items.size() > kMaxItems) {
    return Error{kShapeMessage};
  }

  ReservationTotals totals;
  // seen holds views into the items' ids, so those ids must outlive the loop; reserving up front
  // avoids rehashing as ids are added.
  std::unordered_set<std::string_view> seen;
  seen.reserve(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    const ItemView& item = items[i];
    // A repeated id fails on its second occurrence, because insert reports it as already present.
    if (item.id.empty() || item.id.size() > kMaxIdBytes || !seen.insert(item.id).second || item.start_ms != 0) {
      return Error{kIdentityMessage};
    }
    // This check comes before media is dereferenced in the steps that follow.
    if (item.media == nullptr) return Error{kPtpMessage};
    if (Status s = item.media->validate(); !s) return s;
    if (Status s = reserve_item(totals, ItemShape::of(*item.media), bounds); !s) return s;
    // Each item is compared with every earlier one, so n items cost n(n-1)/2 checks, which is
    // 130,816 for 512 items.
    for (std::size_t j = 0; j < i; ++j) {
      if (items[j].media->conflicts_with(*item.media)) return Error{kConflictMessage};
    }
  }
  // The budgets are checked only after every item has passed its own checks and added its
  // reservations.
  return check_totals(totals, bounds);
}

}  // namespace pool

void write_json(json::Writer& w, const PoolOptions& o) {
  w.begin_object();
  w.key("verify_output");
  w.boolean(o.verify_output);
  w.key("workers");
  w.u64(o.workers);
  w.key("analysis_workers");
  w.u64(o.analysis_workers);
  w.end_object();
}

}  // namespace tonvik
