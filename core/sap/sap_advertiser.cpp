/*
 * Runs one leg's SAP announcement on a dedicated thread. start_with validates the leg, opens its
 * transport, takes an identity, builds the announcement and deletion datagrams and a first
 * schedule, then hands them to an Owner whose loop listens, announces when due and waits. The
 * caller and the thread share only Shared: the status under status_mutex and the stop flag under
 * its own mutex. On leaving, the thread withdraws and records the final status.
 */
#include "core/sap/sap_advertiser.h"

#include <pthread.h>

#include <algorithm>
#include <limits>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "core/base/os_error.h"
#include "core/sap/datagram.h"
#include "core/sap/eligibility.h"
#include "core/sap/listener.h"

namespace tonvik {

using namespace std::chrono_literals;
using sap::Datagram;
using sap::Instant;

// Written by the owner thread and read by callers, with separate locks, so a status read never
// waits on a send.
struct SapAdvertiser::Shared {
  mutable std::mutex status_mutex;
  SapStatus status;
  sap::StopSignal stop;
};

namespace {

// Upper bound on each wait, so the loop returns to listening even when the next announcement is
// far off.
constexpr sap::Duration kMaxWait = 250ms;

std::uint64_t saturating_increment(std::uint64_t v) {
  return v == std::numeric_limits<std::uint64_t>::max() ? v : v + 1;
}

struct Owner {
  std::shared_ptr<SapAdvertiser::Shared> shared;
  std::unique_ptr<SapIo> io;
  Datagram announcement;
  Datagram deletion;
  sap::Schedule schedule;
  sap::Seams seams;
  sap::Notifier notify;

  void notify_change() const {
    if (notify) notify();
  }

  // One loop turn: nothing to say (go on), a stop (empty message) or a failure.
  enum class Turn { Next, Stopped, Failed };

  void run() {
    std::vector<std::uint8_t> buffer(sap::kReceiveBufferBytes);
    sap::SeenTable table;
    // The owner's single leg counts as one session in the interval rule.
    table.own_sessions = 1;
    const Datagram* own[] = {&announcement};
    bool announced = false;
    std::optional<std::string> error;
    try {
      for (;;) {
        {
          std::lock_guard lock(shared->stop.mutex);
          if (shared->stop.stop) break;
        }
        if (Status s = sap::listen_pass(*io, table, own, buffer, seams.now, sap::kLegTexts); !s) {
          error = s.error();
          break;
        }
        const std::uint64_t n = table.session_count();
        const Instant now = seams.now();
        if (now >= schedule.due) {
          // On reaching due, the due time is first recomputed from the last send with the current
          // count; more heard sessions can push it later, so the send may not happen yet.
          schedule.due = schedule.last_sent + sap::jittered(sap::announcement_interval(n, announcement.size()),
                                                            seams.random());
          if (now >= schedule.due) {
            // The interface is rechecked before every send; a change stops the owner.
            if (Status s = io->revalidate(); !s) {
              error = s.error();
              break;
            }
            bool stopped = false;
            Status sent;
            {
              // Held while sending, so a stop request comes before the send or waits for it.
              std::lock_guard lock(shared->stop.mutex);
              if (shared->stop.stop) {
                stopped = true;
              } else {
                sent = io->send(announcement);
              }
            }
            // A stop seen under the lock leaves without an error, so withdraw reports disabled.
            if (stopped) break;
            if (!sent) {
              error = sent.error();
              break;
            }
            // The next due time is measured from after the send returns, not from the scheduled
            // time.
            const Instant after = seams.now();
            schedule = {after, after + sap::jittered(sap::announcement_interval(n, announcement.size()),
                                                     seams.random())};
            announced = true;
            std::lock_guard lock(shared->status_mutex);
            shared->status.phase = "announced";
            shared->status.announcements = saturating_increment(shared->status.announcements);
          }
          {
            std::lock_guard lock(shared->status_mutex);
            // Published after every due check, even when recomputation deferred the send.
            shared->status.next_announcement_unix_ms = seams.unix_ms(schedule.due);
            shared->status.observed_sessions = n;
          }
          notify_change();
        } else {
          // Between due times the status is touched only when the session count changed, which
          // avoids needless notifications.
          bool changed = false;
          {
            std::lock_guard lock(shared->status_mutex);
            if (shared->status.observed_sessions != n) {
              shared->status.observed_sessions = n;
              changed = true;
            }
          }
          if (changed) notify_change();
        }
        // The stop flag is rechecked under the lock handed to the wait, which sleeps until due or
        // for kMaxWait, whichever is sooner; a due time already past gives zero.
        std::unique_lock lock(shared->stop.mutex);
        if (shared->stop.stop) break;
        const Instant t = seams.now();
        const sap::Duration left = schedule.due > t ? std::chrono::duration_cast<sap::Duration>(schedule.due - t)
                                                    : sap::Duration::zero();
        seams.wait(lock, shared->stop, std::min(left, kMaxWait));
      }
    } catch (const std::exception& e) {
      error = std::string("SAP advertiser failed: ") + e.what();
    } catch (...) {
      error = "SAP advertiser failed";
    }
    // Reached after a stop, an error or an exception alike, so withdrawal follows every loop exit.
    withdraw(announced, error);
  }

  void withdraw(bool announced, const std::optional<std::string>& error) noexcept {
    std::string outcome = "not_needed";
    if (announced) {
      // A deletion is due only once an announcement went out; a failure or exception while sending
      // it is recorded as best_effort_failed.
      outcome = "best_effort_failed";
      try {
        if (io->revalidate() && io->send(deletion)) outcome = "best_effort_sent";
      } catch (...) {
      }
    }
    {
      std::lock_guard lock(shared->status_mutex);
      shared->status.enabled = false;
      shared->status.phase = error ? "error" : "disabled";
      shared->status.error = error;
      shared->status.next_announcement_unix_ms.reset();
      shared->status.deletion = outcome;
    }
    try {
      notify_change();
    } catch (...) {
    }
    io.reset();
  }
};

}  // namespace

Result<std::unique_ptr<SapAdvertiser>> SapAdvertiser::start(const SdpSession& session, std::uint64_t leg,
                                                             sap::Notifier notifier) {
  return start_with(session, leg, std::move(notifier), sap::Seams::system());
}

Result<std::unique_ptr<SapAdvertiser>> SapAdvertiser::start_with(const SdpSession& session, std::uint64_t leg,
                                                                  sap::Notifier notifier, sap::Seams seams) {
  // Each step can fail with its own message, and no thread is started until all of them succeed.
  auto description = sap::validate_media(session, leg);
  if (!description) return Error{description.error()};
  const InterfaceSelection& selection = session.profile().legs[leg].interface;
  auto io = seams.open(selection);
  if (!io) return Error{io.error()};
  auto hash = seams.identities->take();
  if (!hash) return Error{hash.error()};
  auto announcement = sap::build_datagram(description->sdp, selection.local_ip, *hash, false);
  if (!announcement) return Error{announcement.error()};
  auto deletion = sap::build_datagram(description->sdp, selection.local_ip, *hash, true);
  if (!deletion) return Error{deletion.error()};
  const sap::Schedule schedule = sap::initial_schedule(seams.now(), 1, announcement->size(), seams.random());

  auto shared = std::make_shared<Shared>();
  SapStatus& s = shared->status;
  s.enabled = true;
  s.phase = "pending";
  s.leg = leg;
  s.interface_id = selection.id;
  s.source_ipv4 = selection.local_ip;
  s.session_id = description->session_id;
  s.session_version = description->session_version;
  s.observed_sessions = 1;
  s.next_announcement_unix_ms = seams.unix_ms(schedule.due);

  // The Owner is held by shared_ptr in the thread's lambda, so it lives as long as the thread; the
  // advertiser keeps only Shared.
  std::unique_ptr<SapAdvertiser> advertiser(new SapAdvertiser(shared));
  auto owner = std::make_shared<Owner>(Owner{shared, std::move(*io), std::move(*announcement),
                                             std::move(*deletion), schedule, std::move(seams), std::move(notifier)});
  try {
    advertiser->thread_ = std::thread([owner] {
      pthread_setname_np(pthread_self(), "test-sap-owner");
      owner->run();
    });
  } catch (const std::system_error& e) {
    // If the thread cannot start, the advertiser is destroyed on return, and the stop in its
    // destructor finds no joinable thread.
    return Error{format_os_error(e.code().value())};
  }
  return advertiser;
}

SapAdvertiser::~SapAdvertiser() { stop(); }

void SapAdvertiser::stop() {
  // join_mutex_ serialises concurrent stops, so only one joins and later calls find the thread no
  // longer joinable.
  std::lock_guard join(join_mutex_);
  {
    std::lock_guard lock(shared_->stop.mutex);
    shared_->stop.stop = true;
  }
  shared_->stop.wake.notify_all();
  if (thread_.joinable()) thread_.join();
}

SapStatus SapAdvertiser::status() const {
  std::lock_guard lock(shared_->status_mutex);
  return shared_->status;
}

}  // namespace tonvik
