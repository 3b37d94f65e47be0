/*
 * Runs a whole set plan of SAP sessions on one thread. start_with opens one transport per plan
 * group and takes a fresh identity for each member, stamping it into both prebuilt datagrams. It
 * then builds per-interface state and one status entry per member before starting SetOwner. Each
 * turn listens on every interface in order and sends each member that is due, then waits for the
 * earliest due time; any listen, revalidation or send failure ends the whole set. On leaving,
 * withdraw sends a deletion for every announced member and records per-member and set status.
 */
#include "core/sap/sap_set_advertiser.h"

#include <pthread.h>

#include <algorithm>
#include <limits>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "core/base/os_error.h"
#include "core/sap/listener.h"

namespace tonvik {

using namespace std::chrono_literals;
using sap::Datagram;
using sap::Instant;

struct SapSetAdvertiser::Shared {
  mutable std::mutex status_mutex;
  SapSetStatus status;
  sap::StopSignal stop;
};

namespace {

constexpr sap::Duration kMaxWait = 250ms;

// One announced session; index ties it to its entry in the status's sessions, which lists the
// members of all interfaces in plan order.
struct MemberState {
  Datagram announcement;
  Datagram deletion;
  sap::Schedule schedule;
  std::size_t index = 0;  // in the status's sessions
  bool announced = false;
};

struct InterfaceState {
  std::unique_ptr<SapIo> io;
  sap::SeenTable table;
  std::vector<MemberState> members;
  // Points into the members' announcements, so members must not grow or move once this is filled.
  std::vector<const Datagram*> own;
};

std::uint64_t saturating_increment(std::uint64_t v) {
  return v == std::numeric_limits<std::uint64_t>::max() ? v : v + 1;
}

struct SetOwner {
  std::shared_ptr<SapSetAdvertiser::Shared> shared;
  std::vector<InterfaceState> interfaces;
  sap::Seams seams;
  sap::Notifier notify;

  void notify_change() const {
    if (notify) notify();
  }

  bool stop_requested() {
    std::lock_guard lock(shared->stop.mutex);
    return shared->stop.stop;
  }

  // Records a member's successful send at once, so a later member's failure
  // in the same turn cannot lose it.
  void count_sent(const MemberState& m, std::uint64_t n) {
    std::lock_guard lock(shared->status_mutex);
    SapMemberStatus& s = shared->status.sessions[m.index];
    s.phase = "announced";
    s.announcements = saturating_increment(s.announcements);
    s.observed_sessions = n;
    s.next_announcement_unix_ms = seams.unix_ms(m.schedule.due);
  }

  // The set's phase is derived from counts: 3 members with 2 sent at least once gives
  // partially_announced, all 3 gives announced, and none gives pending.
  void update_phase() {
    std::lock_guard lock(shared->status_mutex);
    std::size_t announced = 0;
    for (const SapMemberStatus& s : shared->status.sessions) announced += s.announcements > 0 ? 1 : 0;
    shared->status.phase = announced == shared->status.sessions.size() ? "announced"
                           : announced > 0                              ? "partially_announced"
                                                                        : "pending";
  }

  enum class Leave { Stopped, Failed };

  // One turn over every interface; a value when the loop ends.
  std::optional<Leave> turn(std::vector<std::uint8_t>& buffer, std::optional<std::string>& error, bool& changed) {
    for (InterfaceState& iface : interfaces) {
      // A listener failure on one interface stops every session of the set, not only that
      // interface's.
      if (Status s = sap::listen_pass(*iface.io, iface.table, iface.own, buffer, seams.now, sap::kSetTexts); !s) {
        error = s.error();
        return Leave::Failed;
      }
      // n counts this interface's own members plus the others heard on it, so members on different
      // interfaces can use different counts.
      const std::uint64_t n = iface.table.session_count();
      for (MemberState& m : iface.members) {
        const Instant now = seams.now();
        bool due_changed = false;
        if (now >= m.schedule.due) {
          // As with a single leg, reaching due first recomputes due from the last send with the
          // current count, and the member is sent only if it is still due.
          m.schedule.due = m.schedule.last_sent +
                           sap::jittered(sap::announcement_interval(n, m.announcement.size()), seams.random());
          due_changed = true;
          if (now >= m.schedule.due) {
            if (Status s = iface.io->revalidate(); !s) {
              error = s.error();
              return Leave::Failed;
            }
            Status sent;
            {
              // Held while sending, so a stop request comes before the send or waits for it.
              std::lock_guard lock(shared->stop.mutex);
              // A stop ends the turn before this member's send, while members already sent this
              // turn keep their counts.
              if (shared->stop.stop) return Leave::Stopped;
              sent = iface.io->send(m.announcement);
            }
            if (!sent) {
              error = sent.error();
              return Leave::Failed;
            }
            const Instant after = seams.now();
            m.schedule = {after, after + sap::jittered(sap::announcement_interval(n, m.announcement.size()),
                                                       seams.random())};
            m.announced = true;
            count_sent(m, n);
            changed = true;
            continue;
          }
        }
        std::lock_guard lock(shared->status_mutex);
        SapMemberStatus& s = shared->status.sessions[m.index];
        // Status is written only when due moved or the count changed, so idle turns trigger no
        // notification.
        if (due_changed || s.observed_sessions != n) {
          s.observed_sessions = n;
          s.next_announcement_unix_ms = seams.unix_ms(m.schedule.due);
          changed = true;
        }
      }
    }
    return std::nullopt;
  }

  void run() {
    std::vector<std::uint8_t> buffer(sap::kReceiveBufferBytes);
    std::optional<std::string> error;
    try {
      for (;;) {
        if (stop_requested()) break;
        bool changed = false;
        // changed is set even when the turn ends early, so sends made before a failure still reach
        // update_phase and the notifier.
        const auto left = turn(buffer, error, changed);
        if (changed) {
          update_phase();
          notify_change();
        }
        if (left) break;
        std::unique_lock lock(shared->stop.mutex);
        if (shared->stop.stop) break;
        // The wait targets the earliest due time across all members of all interfaces, capped at
        // kMaxWait.
        Instant earliest = Instant::max();
        for (const InterfaceState& iface : interfaces) {
          for (const MemberState& m : iface.members) earliest = std::min(earliest, m.schedule.due);
        }
        const Instant t = seams.now();
        const sap::Duration until =
            earliest > t ? std::chrono::duration_cast<sap::Duration>(earliest - t) : sap::Duration::zero();
        seams.wait(lock, shared->stop, std::min(until, kMaxWait));
      }
    } catch (const std::exception& e) {
      error = std::string("SAP set advertiser failed: ") + e.what();
    } catch (...) {
      error = "SAP set advertiser failed";
    }
    withdraw(error);
  }

  void withdraw(const std::optional<std::string>& error) noexcept {
    for (InterfaceState& iface : interfaces) {
      for (const MemberState& m : iface.members) {
        std::string outcome = "not_needed";
        // Each announced member gets its own deletion attempt, and one failed deletion does not
        // skip the rest.
        if (m.announced) {
          outcome = "best_effort_failed";
          try {
            if (iface.io->revalidate() && iface.io->send(m.deletion)) outcome = "best_effort_sent";
          } catch (...) {
          }
        }
        std::lock_guard lock(shared->status_mutex);
        SapMemberStatus& s = shared->status.sessions[m.index];
        s.deletion = outcome;
        // When the set failed, every member's phase becomes error, including members on interfaces
        // that had no failure.
        s.phase = error ? "error" : "disabled";
        s.next_announcement_unix_ms.reset();
      }
    }
    {
      std::lock_guard lock(shared->status_mutex);
      shared->status.enabled = false;
      shared->status.phase = error ? "error" : "disabled";
      shared->status.error = error;
    }
    try {
      notify_change();
    } catch (...) {
    }
    interfaces.clear();
  }
};

}  // namespace

Result<std::unique_ptr<SapSetAdvertiser>> SapSetAdvertiser::start(SapSetPlan plan, sap::Notifier notifier) {
  return start_with(std::move(plan), std::move(notifier), sap::Seams::system());
}

Result<std::unique_ptr<SapSetAdvertiser>> SapSetAdvertiser::start_with(SapSetPlan plan, sap::Notifier notifier,
                                                                        sap::Seams seams) {
  std::vector<InterfaceState> interfaces;
  for (const SapSetGroup& group : plan.groups) {
    // Transports are opened in plan order, and the first failure returns before any identity is
    // taken.
    auto io = seams.open({group.interface_id, group.source});
    if (!io) return Error{io.error()};
    interfaces.push_back({std::move(*io), {}, {}, {}});
  }
  if (interfaces.size() != plan.groups.size()) return Error{"SAP transport set mismatch"};

  auto shared = std::make_shared<Shared>();
  SapSetStatus& status = shared->status;
  for (std::size_t g = 0; g < plan.groups.size(); ++g) {
    for (SapSetMember& member : plan.groups[g].members) {
      // Identities are taken for all members before any scheduling, so exhaustion fails the start
      // without starting a thread; identities already taken are not given back.
      auto hash = seams.identities->take();
      if (!hash) return Error{hash.error()};
      // The announcement and its deletion both carry the one identity taken for this member.
      sap::set_hash(member.announcement, *hash);
      sap::set_hash(member.deletion, *hash);
    }
  }
  const Instant now = seams.now();
  for (std::size_t g = 0; g < plan.groups.size(); ++g) {
    InterfaceState& iface = interfaces[g];
    // A group's member count is its own session count, so 3 members start with n = 3 before
    // anything is heard.
    const std::uint64_t own = plan.groups[g].members.size();
    iface.table.own_sessions = own;
    for (SapSetMember& member : plan.groups[g].members) {
      MemberState m;
      m.schedule = sap::initial_schedule(now, own, member.announcement.size(), seams.random());
      m.announcement = std::move(member.announcement);
      m.deletion = std::move(member.deletion);
      // The index is global across groups: with groups of 2 and 3 members, the second group's
      // members get indices 2, 3 and 4.
      m.index = status.sessions.size();
      // Starts from the plan's status and resets the fields this advertiser maintains.
      SapMemberStatus s = member.status;
      s.phase = "pending";
      s.announcements = 0;
      s.deletion = "not_needed";
      s.observed_sessions = own;
      s.next_announcement_unix_ms = seams.unix_ms(m.schedule.due);
      status.sessions.push_back(std::move(s));
      iface.members.push_back(std::move(m));
    }
    // Pointers are taken only after the members vector is complete, since earlier push_backs could
    // move its elements.
    for (const MemberState& m : iface.members) iface.own.push_back(&m.announcement);
  }
  status.capacity = kSapSetCapacity;
  status.interface_capacity = kSapSetInterfaceCapacity;
  status.scope = plan.scope;
  status.enabled = true;
  status.phase = "pending";
  status.interfaces = plan.groups.size();
  status.error.reset();

  std::unique_ptr<SapSetAdvertiser> advertiser(new SapSetAdvertiser(shared));
  // The SetOwner lives in the thread's lambda; the advertiser keeps only Shared.
  auto owner = std::make_shared<SetOwner>(SetOwner{shared, std::move(interfaces), std::move(seams),
                                                   std::move(notifier)});
  try {
    advertiser->thread_ = std::thread([owner] {
      pthread_setname_np(pthread_self(), "test-sap-set");
      owner->run();
    });
  } catch (const std::system_error& e) {
    // If the thread cannot start, the advertiser is destroyed on return, and its stop finds
    // nothing to join.
    return Error{format_os_error(e.code().value())};
  }
  return advertiser;
}

SapSetAdvertiser::~SapSetAdvertiser() { stop(); }

void SapSetAdvertiser::stop() {
  // join_mutex_ makes concurrent stops wait for one join; later calls find no joinable thread.
  std::lock_guard join(join_mutex_);
  {
    std::lock_guard lock(shared_->stop.mutex);
    shared_->stop.stop = true;
  }
  shared_->stop.wake.notify_all();
  if (thread_.joinable()) thread_.join();
}

SapSetStatus SapSetAdvertiser::status() const {
  std::lock_guard lock(shared_->status_mutex);
  return shared_->status;
}

}  // namespace tonvik
