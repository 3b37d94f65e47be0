#pragma once
// What an owner hears on the SAP group of one interface: a count of other
// sessions (which stretches the interval) and collisions with its own.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "core/base/result.h"
#include "core/sap/datagram.h"
#include "core/sap/sap_io.h"
#include "core/sap/timing.h"

namespace tonvik::sap {

inline constexpr std::size_t kSeenCapacity = 256;
inline constexpr std::size_t kReceiveBudget = 64;
inline constexpr std::size_t kReceiveBufferBytes = 65536;
inline constexpr Duration kMinimumSeenTimeout = std::chrono::seconds(3600);

/// One session heard from others.
struct Seen {
  std::array<std::uint8_t, 16> origin{};
  std::uint8_t origin_length = 4;  // 4 (IPv4) or 16 (IPv6)
  std::uint16_t hash = 0;
  /// The whole datagram, kept only for hash 0 (the payload then names the session).
  std::vector<std::uint8_t> copy;
  /// Digest of `copy`, so unequal copies rarely need a full comparison.
  std::uint64_t digest = 0;
  Instant last_heard{};
  Duration timeout{};
  std::size_t size = 0;
};

struct SeenTable {
  std::vector<Seen> entries;  // in order of first reception
  std::uint64_t own_sessions = 1;

  /// Entries plus own sessions: the n of the interval rule.
  [[nodiscard]] std::uint64_t session_count() const { return entries.size() + own_sessions; }
};

/// Records one datagram heard at `now`. Malformed, deletions, other versions
/// and all-zero origins are ignored. Message: "SAP listener session capacity
/// exceeded; advertising stopped".
[[nodiscard]] Status observe(SeenTable& table, std::span<const std::uint8_t> datagram, Instant now);

/// Drops entries not heard for longer than their timeout.
void expire_seen(SeenTable& table, Instant now);

/// The stop texts that differ between the per-leg owner and a set.
struct ListenerTexts {
  const char* collision;
  const char* budget;
};
inline constexpr ListenerTexts kLegTexts{"SAP origin/hash collision; advertising stopped",
                                         "SAP listener receive budget exceeded; advertising stopped"};
inline constexpr ListenerTexts kSetTexts{"SAP origin/hash collision; entire configured set stopped",
                                         "SAP per-NIC receive budget exceeded; entire configured set stopped"};

/// Collision check of one datagram against the owner's announcements:
/// nothing, or the collision text. A byte-identical copy of an own
/// announcement (multicast loop-back) is no collision and reports `own`.
[[nodiscard]] Status check_collision(std::span<const std::uint8_t> datagram, std::span<const Datagram* const> own,
                                     const ListenerTexts& texts, bool& is_own);

/// One listening pass: receives until the socket would block, at most 63
/// datagrams. Nothing, or the message that stops the owner.
[[nodiscard]] Status listen_pass(SapIo& io, SeenTable& table, std::span<const Datagram* const> own,
                                 std::span<std::uint8_t> buffer, const std::function<Instant()>& now,
                                 const ListenerTexts& texts);

/// The parse-and-observe path of one received datagram (collision check, then
/// the table), as a pass applies it.
[[nodiscard]] Status take_datagram(SeenTable& table, std::span<const std::uint8_t> datagram,
                                   std::span<const Datagram* const> own, Instant now, const ListenerTexts& texts);

}  // namespace tonvik::sap
