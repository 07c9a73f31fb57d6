// The outbox against a scripted transport on a manual clock: events, coalescing, back-off,
// parking, capacity, the file's form and what a restart restores.
#include "player/library/pending_watch_reports.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <nlohmann/json.hpp>

#include "platform/async/main_queue.h"

namespace tamsel::player {

// Events by name in a failure's message.
void PrintTo(PendingWatchReports::Event event, std::ostream* out) { *out << PendingWatchReports::name(event); }

namespace {

namespace async = platform::async;
using Event = PendingWatchReports::Event;
using Payload = PendingWatchReports::Payload;
using Outcome = std::expected<bool, PendingWatchReports::TransportFailure>;

constexpr double epoch = 800'000'000;  // wall time of the clock's origin, seconds since 2001

struct OutboxRig {
  platform::MainQueue queue;
  async::MainActor actor{queue};
  platform::ManualClock clock;
  std::vector<std::string> notes;
  std::optional<std::string> file;  // what the last save wrote
  bool failSaves = false;
  std::vector<std::pair<Event, Payload>> sent;
  std::deque<Outcome> outcomes;  // empty: accepted
  std::shared_ptr<PendingWatchReports> outbox;

  double now() const { return epoch + std::chrono::duration<double>(clock.now().time_since_epoch()).count(); }

  void make(std::optional<std::string> data = std::nullopt) {
    outbox = PendingWatchReports::make(
        std::move(data), [this] { return now(); },
        [this](std::string_view bytes) -> std::expected<void, std::string> {
          if (failSaves) return std::unexpected(std::string("disk full"));
          file = std::string(bytes);
          return {};
        },
        [this](const std::string& line) { notes.push_back(line); }, actor, clock);
  }

  PendingWatchReports::Transport transport() {
    return [this](Event event, Payload payload) -> async::Async<Outcome> {
      sent.emplace_back(event, payload);
      if (outcomes.empty()) co_return true;
      const auto outcome = outcomes.front();
      outcomes.pop_front();
      co_return outcome;
    };
  }
  void settle() {
    for (int round = 0; round < 50; ++round) queue.runPending();
  }
  void advance(double seconds) {
    clock.advance(platform::Clock::durationOf(seconds));
    settle();
  }
  ~OutboxRig() {
    outbox.reset();  // cancels a sleeping worker, which then ends on the queue
    settle();
  }
};

Payload payload(std::string item, std::optional<std::string> session = "p1", double position = 12) {
  return {.scope = std::string(64, 'a'), .item = std::move(item), .source = "src", .session = std::move(session),
          .position = position, .method = "DirectPlay"};
}

Outcome failure() { return std::unexpected(PendingWatchReports::TransportFailure{.description = "offline"}); }

// A made outbox whose first report, a start of "film", failed once and now backs off.
void failOneStart(OutboxRig& rig) {
  rig.make();
  rig.outcomes.push_back(failure());
  rig.outbox->replay(rig.transport());
  rig.outbox->enqueue(payload("film", "p1", 10), false);
  rig.settle();
  ASSERT_EQ(rig.outbox->entries().front().attempts, 1);
}

std::vector<Event> events(const OutboxRig& rig) {
  std::vector<Event> list;
  for (const auto& [event, sentPayload] : rig.sent) list.push_back(event);
  return list;
}

TEST(PendingWatchReports, InvalidPayloadsChangeNothingAndLimitsHold) {
  OutboxRig rig;
  rig.make();
  const std::vector<Payload> refused = {payload("a", "p", -1), payload("a", "p", INFINITY), payload("a", "p", NAN),
                                        payload(std::string(513, 'x')), payload("a", std::string(513, 's'))};
  for (const auto& bad : refused) rig.outbox->enqueue(bad, false);
  EXPECT_TRUE(rig.outbox->entries().empty());
  EXPECT_FALSE(rig.file);
  rig.outbox->enqueue(payload("a", "p", 899'999'999'999.0), false);
  rig.outbox->enqueue(payload("b", "p", -0.0), false);
  EXPECT_EQ(rig.outbox->entries().size(), 2U);
  // No transport: stored and persisted, nothing sent, no worker.
  EXPECT_TRUE(rig.file);
  EXPECT_FALSE(rig.outbox->working());
  EXPECT_TRUE(rig.notes.empty());
}

TEST(PendingWatchReports, StartThenProgressThenStopAndTheKeysClear) {
  OutboxRig rig;
  rig.make();
  rig.outbox->replay(rig.transport());
  rig.outbox->enqueue(payload("film"), false);
  rig.settle();
  // The start is acknowledged, the same entry goes again as progress, which removes it.
  EXPECT_EQ(events(rig), (std::vector<Event>{Event::start, Event::progress}));
  EXPECT_TRUE(rig.outbox->entries().empty());
  EXPECT_EQ(rig.notes, (std::vector<std::string>{"watch start acknowledged", "watch progress acknowledged"}));
  rig.outbox->enqueue(payload("film"), true);
  EXPECT_TRUE(rig.outbox->entries().front().started);  // the session's start was acknowledged
  rig.settle();
  ASSERT_EQ(rig.outbox->entries().size(), 0U);
  EXPECT_EQ(events(rig).back(), Event::stop);
  EXPECT_TRUE(rig.outbox->acknowledged().empty());
  EXPECT_EQ(rig.file, "[]");
}

TEST(PendingWatchReports, BacksOffThenParksAndReplayRevives) {
  OutboxRig rig;
  rig.make();
  for (int i = 0; i < 5; ++i) rig.outcomes.push_back(failure());
  rig.outbox->replay(rig.transport());
  rig.outbox->enqueue(payload("film"), false);
  rig.settle();
  std::vector<double> waits;
  double last = rig.now();
  for (int i = 0; i < 5 && rig.sent.size() < 5; ++i) {
    const auto due = rig.outbox->entries().front().due;
    waits.push_back(due - last);
    rig.advance(due - rig.now() - 0.01);
    EXPECT_EQ(rig.sent.size(), static_cast<std::size_t>(i + 1)) << "sent before its due time";
    rig.advance(0.01);
    last = due;
  }
  EXPECT_EQ(waits, (std::vector<double>{2, 4, 8, 16}));
  EXPECT_EQ(rig.sent.size(), 5U);
  EXPECT_EQ(rig.outbox->entries().front().attempts, 5);
  EXPECT_EQ(rig.notes.back(), "watch start not acknowledged; retained for lifecycle replay");
  EXPECT_EQ(rig.notes.front(), "watch start not acknowledged; pending retry");
  EXPECT_FALSE(rig.outbox->working());
  rig.advance(1000);
  EXPECT_EQ(rig.sent.size(), 5U);  // parked
  rig.outbox->replay(rig.transport());
  rig.settle();
  EXPECT_EQ(events(rig).back(), Event::progress);
  EXPECT_TRUE(rig.outbox->entries().empty());
}

TEST(PendingWatchReports, ProgressKeepsTheBackOffAStopIsDueAtOnce) {
  OutboxRig rig;
  ASSERT_NO_FATAL_FAILURE(failOneStart(rig));
  const auto due = rig.outbox->entries().front().due;
  EXPECT_DOUBLE_EQ(due - rig.now(), 2);
  rig.outbox->enqueue(payload("film", "p1", 20), false);
  ASSERT_EQ(rig.outbox->entries().size(), 1U);
  EXPECT_EQ(rig.outbox->entries().front().attempts, 1);
  EXPECT_DOUBLE_EQ(rig.outbox->entries().front().due, due);
  EXPECT_EQ(rig.outbox->entries().front().payload.position, 20);
  rig.outbox->enqueue(payload("film", "p1", 30), true);
  EXPECT_EQ(rig.outbox->entries().front().attempts, 0);
  EXPECT_DOUBLE_EQ(rig.outbox->entries().front().due, rig.now());
}

// A worker sleeping out a back-off goes at once for a report that became due meanwhile; the
// clock does not move until the failed entry's own retry.
TEST(PendingWatchReports, AReportDueSoonerWakesAWorkerSleepingOutABackOff) {
  struct Case {
    const char* name;
    std::function<void(OutboxRig&)> act;
    std::vector<Event> atOnce;    // sent after the failed start, the clock standing still
    std::vector<Event> atTheRetry;  // sent once the clock reaches the failed start's retry
  };
  const std::vector<Case> cases = {
      {"the session's stop", [](OutboxRig& rig) { rig.outbox->enqueue(payload("film", "p1", 30), true); },
       {Event::start, Event::stop}, {}},
      {"another title", [](OutboxRig& rig) { rig.outbox->enqueue(payload("show"), false); },
       {Event::start, Event::progress}, {Event::start, Event::progress}},
      {"a replay", [](OutboxRig& rig) { rig.outbox->replay(rig.transport()); }, {Event::start, Event::progress}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OutboxRig rig;
    ASSERT_NO_FATAL_FAILURE(failOneStart(rig));
    ASSERT_EQ(rig.sent.size(), 1U);
    rig.advance(1);  // the worker sleeps: the retry is 1 s away
    c.act(rig);
    rig.settle();
    auto expected = c.atOnce;
    expected.insert(expected.begin(), Event::start);
    EXPECT_EQ(events(rig), expected);
    rig.advance(1);
    expected.insert(expected.end(), c.atTheRetry.begin(), c.atTheRetry.end());
    EXPECT_EQ(events(rig), expected);  // the worker that slept sends nothing of its own
    EXPECT_TRUE(rig.outbox->entries().empty());
    EXPECT_EQ(rig.file, "[]");
    EXPECT_FALSE(rig.outbox->working());
  }
}

TEST(PendingWatchReports, ANewPlaySessionReplacesAPendingStop) {
  OutboxRig rig;
  rig.make();
  rig.outbox->enqueue(payload("film", "old"), true);
  rig.outbox->enqueue(payload("film", "new"), false);
  ASSERT_EQ(rig.outbox->entries().size(), 1U);
  EXPECT_EQ(rig.outbox->entries().front().payload.session, "new");
  EXPECT_FALSE(rig.outbox->entries().front().started);
  EXPECT_FALSE(rig.outbox->entries().front().stopped);
}

TEST(PendingWatchReports, RefusalParksAtOnce) {
  OutboxRig rig;
  rig.make();
  rig.outcomes.push_back(false);
  rig.outbox->replay(rig.transport());
  rig.outbox->enqueue(payload("film"), false);
  rig.settle();
  ASSERT_EQ(rig.outbox->entries().size(), 1U);
  EXPECT_EQ(rig.outbox->entries().front().attempts, 5);
  EXPECT_EQ(rig.notes, (std::vector<std::string>{"watch report deferred: matching account unavailable"}));
  EXPECT_FALSE(rig.outbox->working());
}

TEST(PendingWatchReports, The33rdTitleEvictsTheOldestWithOneNote) {
  OutboxRig rig;
  rig.make();
  for (int i = 0; i < 33; ++i) rig.outbox->enqueue(payload("t" + std::to_string(i)), false);
  ASSERT_EQ(rig.outbox->entries().size(), 32U);
  EXPECT_EQ(rig.outbox->entries().front().payload.item, "t1");
  EXPECT_EQ(rig.notes, (std::vector<std::string>{"watch outbox capacity reached; oldest report evicted"}));
}

TEST(PendingWatchReports, RestoresAFileAsDueStopsAndDropsWhatItMust) {
  OutboxRig writer;
  writer.make();
  for (int i = 0; i < 40; ++i) {
    writer.outbox->enqueue(payload("t" + std::to_string(i)), false);
    writer.advance(1);
  }
  // Edit the written file: one entry 8 days old, one 2 minutes ahead.
  auto list = nlohmann::json::parse(*writer.file);
  list[0]["updated"] = writer.now() - 8 * 86400;
  list[1]["updated"] = writer.now() + 120;
  list[2]["started"] = true;
  const auto bytes = list.dump();

  OutboxRig reader;
  reader.advance(std::chrono::duration<double>(writer.clock.now().time_since_epoch()).count());
  reader.make(bytes);
  const auto& entries = reader.outbox->entries();
  ASSERT_EQ(entries.size(), 30U);  // 32 written, two dropped
  EXPECT_EQ(entries.front().payload.item, "t10");
  for (const auto& entry : entries) {
    EXPECT_TRUE(entry.stopped);
    EXPECT_EQ(entry.attempts, 0);
    EXPECT_DOUBLE_EQ(entry.due, reader.now());
  }
  EXPECT_TRUE(entries[0].started);
  EXPECT_FALSE(entries[1].started);
  EXPECT_TRUE(reader.notes.empty());
  EXPECT_FALSE(reader.file);  // nothing written back

  // A restored entry that was never started sends a start, then the stop.
  reader.outbox->replay(reader.transport());
  reader.settle();
  EXPECT_EQ(reader.sent[0].first, Event::stop);  // t10 was started
  EXPECT_EQ(reader.sent[1].first, Event::start);
  EXPECT_EQ(reader.sent[2].first, Event::stop);
  EXPECT_TRUE(reader.outbox->entries().empty());
}

TEST(PendingWatchReports, UnreadableFilesGiveAnEmptyOutbox) {
  const std::vector<std::optional<std::string>> files = {
      "[]", "not json", R"([{"id":"x"}])", std::string(600 * 1024, ' '),
      R"([{"id":"0F0E0D0C-0B0A-4908-8706-050403020100","payload":{"scope":"s","item":"i","position":"1","paused":false,"method":"m"},"stopped":false,"started":false,"attempts":0,"due":1,"updated":1}])"};
  for (const auto& file : files) {
    OutboxRig rig;
    rig.make(file);
    EXPECT_TRUE(rig.outbox->entries().empty());
    EXPECT_EQ(rig.notes, (std::vector<std::string>{"watch outbox empty or unreadable"}));
  }
  OutboxRig absent;
  absent.make();
  EXPECT_TRUE(absent.notes.empty());
}

TEST(PendingWatchReports, TheFileHasTheStatedForm) {
  OutboxRig rig;
  rig.make();
  auto first = payload("film");
  first.audio = 2;
  rig.outbox->enqueue(first, false);
  rig.outbox->enqueue(payload("bare", std::nullopt), false);
  const auto list = nlohmann::json::parse(*rig.file);
  ASSERT_EQ(list.size(), 2U);
  const auto& entry = list[0];
  EXPECT_EQ(entry["id"].get<std::string>(), rig.outbox->entries()[0].id.uuidString());
  EXPECT_EQ(entry["payload"]["audio"], 2);
  EXPECT_DOUBLE_EQ(entry["due"].get<double>(), rig.now());
  EXPECT_FALSE(list[1]["payload"].contains("session"));
  EXPECT_FALSE(list[1]["payload"].contains("audio"));
  EXPECT_EQ(PendingWatchReports::sessionKey(payload("42", std::nullopt)), std::string(64, 'a') + "|42|");
  rig.failSaves = true;
  rig.outbox->enqueue(payload("third"), false);
  EXPECT_EQ(rig.notes.back(), "watch outbox persistence failed; pending reports remain in memory");
  EXPECT_EQ(rig.outbox->entries().size(), 3U);
}

}  // namespace
}  // namespace tamsel::player
