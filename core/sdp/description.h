#pragma once
// SDP text of one leg of a profile, with process-unique session identities and
// a version that rises only when the described profile really changes.

#include <cstdint>
#include <string>

#include "core/json/writer.h"
#include "core/profile/profile.h"
#include "core/base/result.h"

namespace tonvik {

using u128 = unsigned __int128;

/// Decimal text of a 128-bit number.
[[nodiscard]] std::string u128_to_string(u128 value);

/// A new identity: the wall clock in nanoseconds, or one more than the last
/// identity issued, whichever is larger. Strictly increasing within the process.
/// Messages: "Session clock unavailable", "Session identity unavailable",
/// "Session identity exhausted".
[[nodiscard]] Result<u128> new_description_id();

struct SdpDescription {
  std::string sdp;
  std::string session_id;       // decimal
  std::string session_version;  // decimal
  std::uint64_t leg = 0;
  std::string session_name;
  std::string filename;
  std::string scope;  // "configured" or "last_run"
  std::string clock;
  std::string warning;
};

/// Direct form: the nine keys in declaration order.
void write_json(json::Writer& w, const SdpDescription& d);

class SdpSession {
 public:
  /// A session for a profile that passes validation, with a fresh identity and version 1.
  [[nodiscard]] static Result<SdpSession> create(Profile profile);

  /// Replaces the profile when its compact JSON differs (version + 1): true;
  /// false when it is the same; or a message (session unchanged).
  [[nodiscard]] Result<bool> configure(Profile profile);

  /// The SDP of one leg; actual_run selects the scope "last_run" over "configured".
  [[nodiscard]] Result<SdpDescription> describe(std::uint64_t leg, bool actual_run) const;

  [[nodiscard]] u128 identity() const { return identity_; }
  [[nodiscard]] std::uint64_t version() const { return version_; }
  [[nodiscard]] const Profile& profile() const { return profile_; }

  /// For tests of the exhaustion paths.
  static SdpSession for_testing(u128 identity, std::uint64_t version, Profile profile) {
    return SdpSession(identity, version, std::move(profile));
  }

 private:
  SdpSession(u128 identity, std::uint64_t version, Profile profile)
      : identity_(identity), version_(version), profile_(std::move(profile)) {}

  u128 identity_;
  std::uint64_t version_;
  Profile profile_;
};

/// Describes a leg through a throw-away session (a fresh identity each call).
[[nodiscard]] Result<SdpDescription> checked_sdp(const Profile& profile, std::uint64_t leg);

/// The session name: controls to spaces, white space collapsed, "Tonvik Test"
/// when empty, then " — leg A" or " — leg B".
[[nodiscard]] std::string sdp_session_name(const std::string& name, std::uint64_t leg);

}  // namespace tonvik
