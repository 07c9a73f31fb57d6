#include "tab-captions/trust/authorized_keys.h"

#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>

#include "platform/os/base64.h"

namespace tamsel::tab_captions {

namespace {

using platform::async::Async;

// 2001-01-01 00:00:00 UTC, the origin of the stored dates, in Unix seconds.
constexpr double kReferenceDate = 978307200;

double storedSeconds(AuthorizedKeys::Date date) {
  return std::chrono::duration<double>(date.time_since_epoch()).count() - kReferenceDate;
}

AuthorizedKeys::Date dateOf(double stored) {
  return AuthorizedKeys::Date(std::chrono::duration_cast<AuthorizedKeys::Date::duration>(
      std::chrono::duration<double>(stored + kReferenceDate)));
}

}  // namespace

nlohmann::json AuthorizedKeys::Snapshot::toJSON() const {
  auto list = nlohmann::json::array();
  for (const Key& key : keys) list.push_back(platform::base64Encode(key));
  nlohmann::json out = {{"keys", std::move(list)}};
  if (fetchedAt) out["fetchedAt"] = storedSeconds(*fetchedAt);
  return out;
}

std::expected<AuthorizedKeys::Snapshot, std::string> AuthorizedKeys::Snapshot::fromJSON(const nlohmann::json& json) {
  if (!json.is_object()) return std::unexpected("authorized keys: not an object");
  const auto keys = json.find("keys");
  if (keys == json.end() || !keys->is_array()) return std::unexpected("authorized keys: no \"keys\" array");
  Snapshot out;
  for (const auto& entry : *keys) {
    auto bytes = entry.is_string() ? platform::base64Decode(entry.get<std::string>()) : std::nullopt;
    if (!bytes) return std::unexpected("authorized keys: a key that is not Base64 text");
    out.keys.push_back(std::move(*bytes));
  }
  const auto fetchedAt = json.find("fetchedAt");
  if (fetchedAt != json.end() && !fetchedAt->is_null()) {
    // The clock counts nanoseconds in 64 bits: about 1678 to 2262. Dates beyond ±8·10^9 s of 2001
    // (1747 to 2254) are refused rather than overflowed.
    if (!fetchedAt->is_number() || !std::isfinite(fetchedAt->get<double>()) ||
        std::abs(fetchedAt->get<double>()) > 8e9) {
      return std::unexpected("authorized keys: \"fetchedAt\" is not a date");
    }
    out.fetchedAt = dateOf(fetchedAt->get<double>());
  }
  return out;
}

AuthorizedKeys::AuthorizedKeys(Snapshot snapshot, Policy policy, Now now, Save save, Fetch fetch)
    : now_(std::move(now)),
      save_(std::move(save)),
      fetch_(std::move(fetch)),
      policy_(policy),
      snapshot_(std::move(snapshot)) {}

double AuthorizedKeys::secondsSince(Date date) const {
  return std::chrono::duration<double>(now_() - date).count();  // negative after the clock was set back
}

Async<TrustStatus> AuthorizedKeys::authorize(Key key) {
  co_await actor_.enter();
  auto holds = [&] { return std::find(snapshot_.keys.begin(), snapshot_.keys.end(), key) != snapshot_.keys.end(); };
  if (snapshot_.fetchedAt && secondsSince(*snapshot_.fetchedAt) < policy_.fresh && holds()) {
    co_return TrustStatus::accepted;
  }
  const Fetched outcome = co_await refresh();
  switch (outcome.kind) {
    case Fetched::Kind::keys: co_return holds() ? TrustStatus::accepted : TrustStatus::unknownKey;
    case Fetched::Kind::refused: co_return TrustStatus::cannotCheck;
    case Fetched::Kind::offline: break;
  }
  if (!snapshot_.fetchedAt || secondsSince(*snapshot_.fetchedAt) >= policy_.offlineGrace) {
    co_return TrustStatus::cannotCheck;
  }
  co_return holds() ? TrustStatus::accepted : TrustStatus::unknownKey;
}

Async<std::set<AuthorizedKeys::Key>> AuthorizedKeys::current() {
  co_await actor_.enter();
  co_return std::set<Key>(snapshot_.keys.begin(), snapshot_.keys.end());
}

Async<AuthorizedKeys::Fetched> AuthorizedKeys::refresh() {
  co_await actor_.enter();
  if (inFlight_) {
    const auto running = *inFlight_;
    co_return co_await running.value();
  }
  if (lastAttempt_ && secondsSince(*lastAttempt_) < policy_.minimumInterval) co_return lastOutcome_;
  lastAttempt_ = now_();
  ++fetches_;
  // The fetch's own task, on the actor: it applies the result and leaves inFlight before any waiter
  // resumes, so every waiter finds the new snapshot.
  auto body = [this]() -> Async<Fetched> {
    Fetched outcome = co_await fetch_();
    apply(outcome);
    inFlight_.reset();
    co_return outcome;
  };
  const auto task = platform::async::spawn(actor_.executor(), std::move(body));  // starts once this frame waits
  inFlight_ = task;
  co_return co_await task.value();
}

void AuthorizedKeys::apply(const Fetched& outcome) {
  lastOutcome_ = outcome;
  switch (outcome.kind) {
    case Fetched::Kind::offline: return;
    case Fetched::Kind::refused: snapshot_ = Snapshot{}; break;
    case Fetched::Kind::keys:
      // The set is ordered by unsigned bytes, a prefix first: equal lists store equal arrays.
      snapshot_ = Snapshot{std::vector<Key>(outcome.keys.begin(), outcome.keys.end()), now_()};
      break;
  }
  save_(snapshot_);
}

}  // namespace tamsel::tab_captions
