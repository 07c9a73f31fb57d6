#pragma once
// Whether a browser extension's key is authorised: a persisted snapshot of the authorised list,
// refreshed through a fetch its owner supplies, one fetch shared by concurrent callers, fetches
// throttled, and the last list still trusted for a grace period while it cannot be fetched.
//
// An actor: every field is touched on its strand only. authorize() and refresh() suspend while a
// fetch runs (on the actor, so the new snapshot is in place before any waiter resumes); `save` and
// `now` are called synchronously on the actor, `fetch` may suspend as long as it needs.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "platform/async/actor.h"
#include "platform/async/task.h"
#include "tab-captions/trust/trust_status.h"

namespace tamsel::tab_captions {

class AuthorizedKeys {
 public:
  using Key = std::vector<std::uint8_t>;  // a 65-byte X9.63 public key
  using Date = std::chrono::system_clock::time_point;

  struct Snapshot {
    std::vector<Key> keys;           // after a fetch: ascending byte order (a prefix first)
    std::optional<Date> fetchedAt;   // absent: never fetched, or cleared by a refusal

    // {"keys": [Base64…], "fetchedAt": seconds since 2001-01-01 00:00 UTC}, "fetchedAt" left out
    // when absent; "keys" is required when reading.
    nlohmann::json toJSON() const;
    static std::expected<Snapshot, std::string> fromJSON(const nlohmann::json& json);
    bool operator==(const Snapshot&) const = default;
  };

  // Seconds.
  struct Policy {
    double fresh = 60;                 // a younger snapshot answers a key it holds without fetching
    double minimumInterval = 10;       // no fetch starts sooner after the previous one started
    double offlineGrace = 14 * 86400;  // while offline, a younger snapshot is still trusted
  };

  struct Fetched {
    enum class Kind {
      keys,     // the current list
      offline,  // the list could not be had; the last one stays
      refused,  // there is no list; the stored one is cleared
    };
    Kind kind = Kind::offline;
    std::set<Key> keys;
    static Fetched list(std::set<Key> keys) { return {Kind::keys, std::move(keys)}; }
    static Fetched offline() { return {Kind::offline, {}}; }
    static Fetched refused() { return {Kind::refused, {}}; }
    bool operator==(const Fetched&) const = default;
  };

  using Fetch = std::function<platform::async::Async<Fetched>()>;
  using Save = std::function<void(const Snapshot&)>;
  using Now = std::function<Date()>;

  // Stores the five; nothing is fetched or saved.
  AuthorizedKeys(Snapshot snapshot, Policy policy, Now now, Save save, Fetch fetch);

  // The verdict on `key` (exact bytes): accepted from a fresh snapshot that holds it, else after a
  // refresh by its outcome. Never fails.
  platform::async::Async<TrustStatus> authorize(Key key);
  // The snapshot's keys.
  platform::async::Async<std::set<Key>> current();
  // Fetches, unless a fetch is running (its result is shared) or the previous one started less than
  // minimumInterval ago (its result is returned again).
  platform::async::Async<Fetched> refresh();
  // Fetches started so far; readable from any thread.
  int fetches() const { return fetches_.load(); }

  platform::async::Executor executor() const { return actor_.executor(); }

 private:
  double secondsSince(Date date) const;
  void apply(const Fetched& outcome);

  platform::async::Actor actor_{"org.tamsel.trust.authorized-keys"};
  Now now_;
  Save save_;
  Fetch fetch_;
  Policy policy_;
  Snapshot snapshot_;
  std::optional<Date> lastAttempt_;
  Fetched lastOutcome_ = Fetched::offline();
  std::optional<platform::async::Task<Fetched>> inFlight_;
  std::atomic<int> fetches_{0};
};

}  // namespace tamsel::tab_captions
