/*
 * Tracks SAP sessions heard from other senders and detects collisions with the owner's own
 * announcements. listen_pass drains a non-blocking socket and passes each datagram to
 * take_datagram. That runs check_collision against the owner's datagrams first, then observe,
 * which adds or refreshes a SeenTable entry keyed by origin and hash, plus the whole datagram when
 * the hash is 0. After draining, timeouts are raised for the final session count and stale entries
 * are dropped; that count in turn feeds the announcement interval.
 */
#include "core/sap/listener.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/base/os_error.h"

namespace tonvik::sap {
namespace {

// A 64-bit xor-then-multiply hash over every byte, used only to skip most full comparisons of
// hash-0 copies.
std::uint64_t fnv1a(std::span<const std::uint8_t> bytes) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (const std::uint8_t b : bytes) {
    h ^= b;
    h *= 0x100000001b3ull;
  }
  return h;
}

bool same_key(const Seen& e, std::uint16_t hash, std::span<const std::uint8_t> origin,
              std::span<const std::uint8_t> copy, std::uint64_t digest) {
  // Cheap fields first: a table full of large hash-0 entries stays cheap.
  if (e.hash != hash || e.origin_length != origin.size() || e.copy.size() != copy.size()) return false;
  if (std::memcmp(e.origin.data(), origin.data(), origin.size()) != 0) return false;
  // A nonzero hash keys the entry by hash and origin alone; only hash-0 entries also compare the
  // whole datagram.
  if (copy.empty()) return true;
  return e.digest == digest && std::memcmp(e.copy.data(), copy.data(), copy.size()) == 0;
}

}  // namespace

Status observe(SeenTable& table, std::span<const std::uint8_t> d, Instant now) {
  if (d.size() < 8) return {};
  if ((d[0] & 0xE0) != 0x20) return {};
  const std::size_t origin_length = (d[0] & 0x10) != 0 ? 16 : 4;
  // The header, origin and authentication words must leave at least one payload byte: an IPv4
  // origin with d[1] = 2 needs more than 4 + 4 + 8 = 16 bytes.
  if (origin_length + 4 + 4 * std::size_t{d[1]} >= d.size()) return {};
  if ((d[0] & 0x04) != 0) return {};
  const auto origin = d.subspan(4, origin_length);
  if (std::all_of(origin.begin(), origin.end(), [](std::uint8_t b) { return b == 0; })) return {};

  const auto hash = static_cast<std::uint16_t>((d[2] << 8) | d[3]);
  // With hash 0, two sessions from one origin differ only in their bytes, so the whole datagram
  // joins the key and is digested once here.
  const std::span<const std::uint8_t> copy = hash == 0 ? d : std::span<const std::uint8_t>{};
  const std::uint64_t digest = copy.empty() ? 0 : fnv1a(copy);
  // A heard session lives at least an hour, or ten announcement intervals if that is longer.
  const Duration timeout =
      std::max(10 * announcement_interval(table.session_count(), d.size()), kMinimumSeenTimeout);

  for (Seen& e : table.entries) {
    if (!same_key(e, hash, origin, copy, digest)) continue;
    e.last_heard = now;
    e.size = d.size();
    e.timeout = std::max(e.timeout, timeout);
    return {};
  }
  if (table.entries.size() >= kSeenCapacity) return Error{"SAP listener session capacity exceeded; advertising stopped"};
  Seen e;
  std::copy(origin.begin(), origin.end(), e.origin.begin());
  e.origin_length = static_cast<std::uint8_t>(origin_length);
  e.hash = hash;
  e.copy.assign(copy.begin(), copy.end());
  e.digest = digest;
  e.last_heard = now;
  e.timeout = timeout;
  e.size = d.size();
  table.entries.push_back(std::move(e));
  return {};
}

void expire_seen(SeenTable& table, Instant now) {
  std::erase_if(table.entries, [now](const Seen& e) { return now - e.last_heard > e.timeout; });
}

Status check_collision(std::span<const std::uint8_t> d, std::span<const Datagram* const> own,
                       const ListenerTexts& texts, bool& is_own) {
  is_own = false;
  // Only version-1, IPv4-origin, non-deletion datagrams are compared; bytes 2 to 7 are then the
  // hash and the 4-byte origin.
  if (d.size() <= 7 || (d[0] & 0xF4) != 0x20) return {};
  for (const Datagram* mine : own) {
    if (mine->size() < 8 || std::memcmp(mine->data() + 2, d.data() + 2, 6) != 0) continue;
    if (mine->size() == d.size() && std::memcmp(mine->data(), d.data(), d.size()) == 0) {
      is_own = true;
      return {};
    }
    // The same hash and origin with different bytes means another sender is using this identity.
    return Error{texts.collision};
  }
  return {};
}

Status take_datagram(SeenTable& table, std::span<const std::uint8_t> datagram, std::span<const Datagram* const> own,
                     Instant now, const ListenerTexts& texts) {
  bool is_own = false;
  if (Status s = check_collision(datagram, own, texts, is_own); !s) return s;
  if (is_own) return {};
  return observe(table, datagram, now);
}

Status listen_pass(SapIo& io, SeenTable& table, std::span<const Datagram* const> own, std::span<std::uint8_t> buffer,
                   const std::function<Instant()>& now, const ListenerTexts& texts) {
  std::size_t received = 0;
  for (;;) {
    const SapReceive r = io.receive(buffer);
    if (r.error == EINTR) continue;  // a signal is no failure of the listener
    if (r.error == EAGAIN || r.error == EWOULDBLOCK) break;
    if (r.error != 0) return Error{"SAP listener failed: " + format_os_error(r.error)};
    // The counter rises before the datagram is taken, so the 64th datagram of one pass stops the
    // owner without being processed.
    if (++received >= kReceiveBudget) return Error{texts.budget};
    const std::size_t length = std::min(r.bytes, buffer.size());
    if (Status s = take_datagram(table, buffer.first(length), own, now(), texts); !s) return s;
  }
  const Instant t = now();
  const std::uint64_t n = table.session_count();
  // Timeouts are raised only after draining, using the final count, since newly heard sessions
  // stretch every interval.
  for (Seen& e : table.entries) e.timeout = std::max(e.timeout, 10 * announcement_interval(n, e.size));
  expire_seen(table, t);
  return {};
}

}  // namespace tonvik::sap
