#include "tab-captions/trust/authorized_keys.h"

#include <mutex>
#include <optional>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/async/continuation.h"

namespace tamsel::tab_captions {
namespace {

using platform::async::Async;
using Fetched = AuthorizedKeys::Fetched;
using Key = AuthorizedKeys::Key;
using Snapshot = AuthorizedKeys::Snapshot;
using Date = AuthorizedKeys::Date;
using std::chrono::seconds;

const Key kA(65, 0xA1), kB(65, 0xB2);
const Date kStart = Date(seconds(1'800'000'000));

// The owner's side: a clock the test moves, the fetch results it scripts, and what was saved.
struct Owner {
  Date now = kStart;
  std::vector<Fetched> results;  // one per fetch, in order
  std::vector<Snapshot> saved;
  int fetchCalls = 0;

  std::unique_ptr<AuthorizedKeys> keys(Snapshot snapshot = {}, AuthorizedKeys::Policy policy = {}) {
    AuthorizedKeys::Fetch fetch = [this]() -> Async<Fetched> {
      co_return results.at(static_cast<std::size_t>(fetchCalls++));
    };
    return std::make_unique<AuthorizedKeys>(
        std::move(snapshot), policy, [this] { return now; }, [this](const Snapshot& s) { saved.push_back(s); },
        std::move(fetch));
  }
};

TrustStatus authorize(AuthorizedKeys& keys, const Key& key) {
  return platform::async::spawn(keys.executor(), keys.authorize(key)).wait();
}

TEST(AuthorizedKeys, DecidesByFreshnessFetchResultAndOfflineGrace) {
  struct Case {
    const char* name;
    std::optional<double> age;  // of the stored snapshot, which holds kA; absent: never fetched
    std::optional<Fetched> fetched;  // absent: no fetch may happen
    Key key;
    TrustStatus status;
  };
  const double day = 86400;
  const Case cases[] = {
      {"fresh and held", 59, {}, kA, TrustStatus::accepted},
      {"fresh, clock set back", -30, {}, kA, TrustStatus::accepted},
      {"fresh but not held", 59, Fetched::list({kB}), kB, TrustStatus::accepted},
      {"stale, fetched without it", 60, Fetched::list({kB}), kA, TrustStatus::unknownKey},
      {"refused", 60, Fetched::refused(), kA, TrustStatus::cannotCheck},
      {"offline, never fetched", {}, Fetched::offline(), kA, TrustStatus::cannotCheck},
      {"offline 13 days, held", 13 * day, Fetched::offline(), kA, TrustStatus::accepted},
      {"offline 13 days, not held", 13 * day, Fetched::offline(), kB, TrustStatus::unknownKey},
      {"offline 14 days", 14 * day, Fetched::offline(), kA, TrustStatus::cannotCheck},
      {"offline 15 days, not held", 15 * day, Fetched::offline(), kB, TrustStatus::cannotCheck},
  };
  for (const Case& c : cases) {
    Owner owner;
    if (c.fetched) owner.results.push_back(*c.fetched);
    Snapshot snapshot{{kA}, std::nullopt};
    if (c.age) snapshot.fetchedAt = kStart - std::chrono::duration_cast<Date::duration>(std::chrono::duration<double>(*c.age));
    auto keys = owner.keys(snapshot);
    EXPECT_EQ(authorize(*keys, c.key), c.status) << c.name;
    EXPECT_EQ(keys->fetches(), c.fetched ? 1 : 0) << c.name;
  }
}

TEST(AuthorizedKeys, PersistsWhatItFetchedAndClearsOnRefusal) {
  Owner owner;
  owner.results = {Fetched::list({kB, kA, Key{0xA1}}), Fetched::refused(), Fetched::offline()};
  auto keys = owner.keys();
  EXPECT_EQ(authorize(*keys, kA), TrustStatus::accepted);
  ASSERT_EQ(owner.saved.size(), 1u);
  // Sorted by unsigned bytes, a prefix first, stamped with the fetch's time.
  EXPECT_EQ(owner.saved[0], (Snapshot{{Key{0xA1}, kA, kB}, kStart}));
  const auto restored = Snapshot::fromJSON(nlohmann::json::parse(owner.saved[0].toJSON().dump()));
  EXPECT_EQ(restored.value(), owner.saved[0]);
  EXPECT_EQ(platform::async::spawn(keys->executor(), keys->current()).wait(), (std::set<Key>{kA, kB, Key{0xA1}}));

  owner.now += seconds(61);
  EXPECT_EQ(authorize(*keys, kA), TrustStatus::cannotCheck);
  ASSERT_EQ(owner.saved.size(), 2u);
  EXPECT_EQ(owner.saved[1], Snapshot{});
  owner.now += seconds(11);
  EXPECT_EQ(authorize(*keys, kA), TrustStatus::cannotCheck);  // offline with nothing left to trust
  EXPECT_EQ(owner.saved.size(), 2u);
  EXPECT_EQ(keys->fetches(), 3);
}

TEST(AuthorizedKeys, ThrottlesFetchesToOnePerInterval) {
  Owner owner;
  owner.results = {Fetched::list({kB}), Fetched::list({kA})};
  auto keys = owner.keys();
  auto refresh = [&] { return platform::async::spawn(keys->executor(), keys->refresh()).wait(); };
  EXPECT_EQ(refresh(), Fetched::list({kB}));
  owner.now += seconds(5);
  EXPECT_EQ(refresh(), Fetched::list({kB}));  // the previous result again, no fetch
  EXPECT_EQ(authorize(*keys, kA), TrustStatus::unknownKey);
  EXPECT_EQ(owner.fetchCalls, 1);
  owner.now += seconds(5);
  EXPECT_EQ(refresh(), Fetched::list({kA}));  // 10 s after the first fetch started
  EXPECT_EQ(keys->fetches(), 2);
}

TEST(AuthorizedKeys, ConcurrentCallersShareOneFetch) {
  Owner owner;
  std::mutex mutex;
  std::optional<platform::async::CheckedContinuation<Fetched>> pending;
  AuthorizedKeys::Fetch fetch = [&]() -> Async<Fetched> {
    ++owner.fetchCalls;
    co_return co_await platform::async::withCheckedContinuation<Fetched>(
        [&](platform::async::CheckedContinuation<Fetched> continuation) {
          std::lock_guard lock(mutex);
          pending.emplace(std::move(continuation));
        });
  };
  // No throttle: a second caller that missed the running fetch would start one of its own.
  AuthorizedKeys keys({}, {.fresh = 60, .minimumInterval = 0, .offlineGrace = 1e6}, [&] { return owner.now; },
                      [](const Snapshot&) {}, std::move(fetch));
  // Both start on the actor's strand, in order: the first runs until it waits for its fetch task,
  // the second until it waits for the same task. The fetch task was queued behind the first marker;
  // once a second marker has run, it waits in the fetch.
  auto first = platform::async::spawn(keys.executor(), keys.authorize(kA));
  auto second = platform::async::spawn(keys.executor(), keys.authorize(kB));
  auto marker = [](AuthorizedKeys* k) -> Async<int> { co_return k->fetches(); };
  EXPECT_EQ(platform::async::spawn(keys.executor(), marker(&keys)).wait(), 1);
  EXPECT_EQ(platform::async::spawn(keys.executor(), marker(&keys)).wait(), 1);
  {
    std::lock_guard lock(mutex);
    ASSERT_TRUE(pending);
    pending->resume(Fetched::list({kA}));
  }
  EXPECT_EQ(first.wait(), TrustStatus::accepted);
  EXPECT_EQ(second.wait(), TrustStatus::unknownKey);
  EXPECT_EQ(owner.fetchCalls, 1);
  EXPECT_EQ(keys.fetches(), 1);
}

TEST(AuthorizedKeys, SnapshotJSONNeedsKeysAndMayLackADate) {
  const auto withoutDate = Snapshot::fromJSON(nlohmann::json::parse(R"({"keys": ["oQ=="]})"));
  ASSERT_TRUE(withoutDate);
  EXPECT_EQ(*withoutDate, (Snapshot{{Key{0xA1}}, std::nullopt}));
  EXPECT_FALSE(Snapshot{}.toJSON().contains("fetchedAt"));
  EXPECT_FALSE(Snapshot::fromJSON(nlohmann::json::parse(R"({"fetchedAt": 1})")));
  EXPECT_FALSE(Snapshot::fromJSON(nlohmann::json::parse(R"({"keys": ["not base64"]})")));
  EXPECT_FALSE(Snapshot::fromJSON(nlohmann::json::parse(R"({"keys": [], "fetchedAt": 1e10})")));  // past 2262
  EXPECT_FALSE(Snapshot::fromJSON(nlohmann::json::parse(R"({"keys": [], "fetchedAt": "today"})")));
  // Seconds since 2001-01-01 00:00 UTC.
  const auto dated = Snapshot::fromJSON(nlohmann::json::parse(R"({"keys": [], "fetchedAt": 86400})"));
  EXPECT_EQ(dated.value().fetchedAt, Date(seconds(978307200 + 86400)));
  EXPECT_EQ(trustStatus(3), std::nullopt);
  EXPECT_EQ(trustStatus(2), TrustStatus::cannotCheck);
}

}  // namespace
}  // namespace tamsel::tab_captions
