// CaptionSession with a scripted caption engine, a playhead, sleeps on a ManualClock and a thermal
// switch the test sets: the first window, idle and active marks, thermal halving, back-off, seeks,
// a fresh start while idle, and stop.
#include "player/captions/caption_session.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <thread>

#include "platform/testing/temp_folder.h"
#include "platform/testing/eventually.h"

namespace tamsel::player {
namespace {

using engine::CaptionedSegment;
using Stream = platform::async::AsyncStream<CaptionedSegment>;
using namespace std::chrono_literals;

// A title of `seconds` whose samples are silence: the engine is scripted, nothing reads them.
struct SilentTitle final : engine::PCMSource {
  explicit SilentTitle(double seconds) : samples_(static_cast<int64_t>(seconds * 16000)) {}
  int64_t count() const override { return samples_; }
  std::expected<std::vector<float>, engine::CaptionError> samples(int64_t begin, int64_t end) const override {
    return std::vector<float>(static_cast<size_t>(std::max<int64_t>(0, end - begin)));
  }
  int64_t samples_;
};

// Hands every window it is asked for to the test, which writes its segments and ends it.
struct ScriptedEngine final : engine::CaptionEngine {
  struct Window {
    int64_t from = 0;
    int64_t to = 0;
    std::optional<Stream::Continuation> writer;
  };
  Stream captions(std::shared_ptr<const engine::PCMSource>, int64_t from, std::optional<int64_t> to) override {
    auto [stream, writer] = Stream::make();
    {
      const std::scoped_lock hold(lock);
      asked.push_back({from, *to, writer});
    }
    changed.notify_all();
    return std::move(stream);
  }
  // The next window asked for (a deadlock guard bounds the wait).
  Window next() {
    std::unique_lock hold(lock);
    EXPECT_TRUE(changed.wait_for(hold, 30s, [&] { return !asked.empty(); })) << "no window was asked for";
    if (asked.empty()) return {};
    Window window = std::move(asked.front());
    asked.pop_front();
    return window;
  }
  bool nothingAsked() {
    std::this_thread::sleep_for(50ms);  // a negative check: a loop that wrongly woke has had time to ask
    const std::scoped_lock hold(lock);
    return asked.empty();
  }
  std::mutex lock;
  std::condition_variable changed;
  std::deque<Window> asked;
};

CaptionedSegment spoken(int64_t index, double start, double end, std::string text) {
  CaptionedSegment segment;
  segment.source.index = index;
  segment.source.range = {static_cast<int64_t>(start * 16000), static_cast<int64_t>(end * 16000)};
  segment.source.language = engine::CaptionLanguage{"English"};
  segment.source.text = text;
  segment.sourceCues = {engine::Cue{start, end, {text}, std::nullopt}};
  return segment;
}

std::pair<int64_t, int64_t> samples(double from, double to) {
  return {static_cast<int64_t>(from * 16000), static_cast<int64_t>(to * 16000)};
}

struct SessionTest : ::testing::Test {
  platform::testing::TempFolder folder{"caption-session"};
  platform::ManualClock clock;
  // The defaults write on the real clock: a suite stays open for the process, past this fixture.
  std::shared_ptr<platform::UserDefaults> defaults =
      *platform::UserDefaults::openIn(folder.path(), "org.tamsel.tests.session", platform::Clock::monotonic());
  std::atomic<bool> hot{false};
  std::atomic<double> playhead{0};
  CaptionWindowLedger ledger{[] { return std::chrono::system_clock::now(); }};
  FirstSegmentEstimate estimate;
  std::shared_ptr<ScriptedEngine> engine = std::make_shared<ScriptedEngine>();
  std::mutex failuresLock;
  std::vector<std::optional<std::string>> failures;
  std::shared_ptr<CaptionSession> session;

  void SetUp() override {
    session = CaptionSession::make(
        std::make_shared<SilentTitle>(600), engine, 60, 60, [this] { return playhead.load(); },
        [this](const std::optional<engine::CaptionError>& error) {
          const std::scoped_lock hold(failuresLock);
          failures.push_back(error.transform([](const engine::CaptionError& e) { return e.message; }));
        },
        CaptionSession::Environment{&clock, [this] { return hot.load(); }, &ledger, &estimate, defaults});
  }
  void TearDown() override {
    session->stop();
    session->waitUntilStopped();
  }
  // Waits (bounded) until the loop sleeps on the clock.
  void untilAsleep() {
    ASSERT_TRUE(platform::testing::eventually([&] { return clock.pendingWakes() > 0; })) << "the loop never slept";
  }
  static std::pair<int64_t, int64_t> range(const ScriptedEngine::Window& window) { return {window.from, window.to}; }
};

TEST_F(SessionTest, CaptionsTheFirstWindowThenIdlesAndResumesUnderHalfTheLookAhead) {
  EXPECT_EQ(session->status(), "waiting, 0 segments, 0.0× real time when busy");
  session->start();
  auto first = engine->next();
  EXPECT_EQ(range(first), samples(4, 60));  // start-ahead 4 s (estimate 3 + 1), window to 60 s
  clock.advance(3s);                        // the first segment takes the estimate: it stays 3 s
  first.writer->yield(spoken(0, 5, 7, "hello"));
  first.writer->finish();
  untilAsleep();
  EXPECT_TRUE(session->caughtUp());
  EXPECT_EQ(session->timeline().covered(), (std::vector<CoveredRange>{{4, 60}}));
  const auto windows = ledger.windows();
  ASSERT_EQ(windows.size(), 1u);
  EXPECT_EQ(windows[0].fromSample, 64000);
  EXPECT_EQ(windows[0].toSample, 960000);
  EXPECT_EQ(windows[0].outcome, "done");
  EXPECT_EQ(windows[0].languages, (std::vector<std::optional<std::string>>{"English"}));
  EXPECT_EQ(session->status(), "idle (look-ahead reached), 1 segments, 18.7× real time when busy");

  // 31 s ahead is still more than half: idle. 29 s is less: a window of 31 s from 60.
  playhead = 29;
  clock.advance(1s);
  untilAsleep();
  EXPECT_TRUE(engine->nothingAsked());
  playhead = 31;
  clock.advance(1s);
  const auto second = engine->next();
  EXPECT_EQ(range(second), samples(60, 91));
  EXPECT_FALSE(session->caughtUp());
  second.writer->finish();
}

TEST_F(SessionTest, HalvesLookAheadAndWindowWhenHot) {
  hot = true;
  session->start();
  auto first = engine->next();
  EXPECT_EQ(range(first), samples(4, 30));
  first.writer->finish();
  untilAsleep();
  EXPECT_TRUE(session->caughtUp());  // 30 s ahead: the hot look-ahead is reached
}

TEST_F(SessionTest, BacksOffAfterFailuresAndClearsThemOnASegment) {
  session->start();
  const std::chrono::seconds backOff[] = {2s, 4s, 8s, 16s, 30s, 30s};
  for (const auto wait : backOff) {
    auto window = engine->next();
    EXPECT_EQ(range(window), samples(4, 60));
    window.writer->finish(std::make_exception_ptr(engine::CaptionError{"the model is busy"}));
    untilAsleep();
    clock.advance(wait - 1ms);
    EXPECT_TRUE(engine->nothingAsked()) << wait.count();
    clock.advance(1ms);
  }
  auto working = engine->next();
  clock.advance(3s);  // keeps the first-segment estimate at 3 s, so 0 + 4 is covered afterwards
  working.writer->yield(spoken(0, 5, 6, "back"));
  working.writer->finish();
  untilAsleep();
  const std::scoped_lock hold(failuresLock);
  ASSERT_EQ(failures.size(), 7u);
  for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(failures[i], "the model is busy");
  EXPECT_EQ(failures[6], std::nullopt);  // once, although the window also completed
  EXPECT_EQ(ledger.windows().front().outcome, "done");
}

TEST_F(SessionTest, AFarSeekEndsTheWindowAfterItsNextSegment) {
  session->start();
  auto first = engine->next();
  session->follow(30);  // within 4 − 1 … 4 + 60: no interruption
  clock.advance(3s);    // keeps the first-segment estimate, and so the start-ahead of 4 s
  first.writer->yield(spoken(0, 5, 6, "near"));
  (void)platform::testing::eventually([&] { return session->progress() == CaptionSession::Progress{4, 6}; });
  EXPECT_EQ(session->progress(), (CaptionSession::Progress{4, 6}));

  playhead = 300;
  session->follow(300);
  first.writer->yield(spoken(1, 6, 8, "far"));
  const auto next = engine->next();  // the window ended "interrupted"; a fresh start at 300 + 4
  EXPECT_EQ(range(next), samples(304, 360));
  EXPECT_EQ(ledger.windows().front().outcome, "interrupted");
  EXPECT_EQ(session->timeline().coverage(7), (CoveredRange{4, 8}));
  EXPECT_EQ(session->timeline().segmentCount(), 2);
  next.writer->finish();
}

TEST_F(SessionTest, AFreshStartWhileIdleFillsWhateverTheHysteresis) {
  (void)defaults->set(platform::DefaultsValue(40.0), "player.captions.startAhead");
  session->start();
  auto first = engine->next();
  EXPECT_EQ(range(first), samples(40, 60));  // 20 s short of the look-ahead: the shortest window, 15 s, is less
  first.writer->finish();
  untilAsleep();
  EXPECT_TRUE(session->caughtUp());  // 60 s ahead of 0 counting the covered 40 … 60

  // A jump to 300: the fresh frontier 340 is 40 s ahead, more than half the look-ahead.
  playhead = 300;
  session->follow(300);
  const auto fresh = engine->next();
  EXPECT_EQ(range(fresh), samples(340, 360));
  fresh.writer->finish();
}

TEST_F(SessionTest, StopEndsTheLoopAndNothingIsAddedAfterIt) {
  session->start();
  auto first = engine->next();
  session->stop();
  session->waitUntilStopped();
  EXPECT_NE(first.writer->yield(spoken(0, 5, 6, "late")), platform::async::YieldResult::enqueued);
  EXPECT_EQ(session->timeline().segmentCount(), 0);
  EXPECT_EQ(session->progress(), std::nullopt);
  EXPECT_EQ(ledger.windows().front().outcome, "interrupted");
  const std::scoped_lock hold(failuresLock);
  EXPECT_TRUE(failures.empty());
}

TEST_F(SessionTest, NoWindowStartsAtTheEndOfTheTitle) {
  playhead = 599.8 - 4;  // the frontier 0.2 s before the end
  session->start();
  untilAsleep();
  EXPECT_TRUE(engine->nothingAsked());
  session->stop();
  session->waitUntilStopped();  // a stop during a sleep ends the loop
}

TEST(CaptionSessionDefaults, ReadTheStoredLookAheadAndStartAhead) {
  platform::testing::TempFolder folder{"caption-session-defaults"};
  auto defaults = *platform::UserDefaults::openIn(folder.path(), "org.tamsel.tests.session", platform::Clock::monotonic());
  FirstSegmentEstimate estimate;
  EXPECT_EQ(CaptionSession::defaultLookAhead(nullptr), 60);
  EXPECT_EQ(CaptionSession::startAhead(nullptr, estimate), 4);
  EXPECT_EQ(estimate.update(41), 22);
  EXPECT_EQ(CaptionSession::startAhead(nullptr, estimate), 20);
  (void)defaults->set(platform::DefaultsValue(-2.0), "player.captions.lookAhead");
  EXPECT_EQ(CaptionSession::defaultLookAhead(defaults.get()), 60);
  (void)defaults->set(platform::DefaultsValue(90.0), "player.captions.lookAhead");
  EXPECT_EQ(CaptionSession::defaultLookAhead(defaults.get()), 90);
  const std::pair<platform::DefaultsValue, double> starts[] = {
      {platform::DefaultsValue(7.5), 7.5}, {platform::DefaultsValue("12"), 12}, {platform::DefaultsValue(-3.0), 0},
      {platform::DefaultsValue("soon"), 20}, {platform::DefaultsValue(int64_t{45}), 45}};
  for (const auto& [stored, expected] : starts) {
    (void)defaults->set(stored, "player.captions.startAhead");
    EXPECT_EQ(CaptionSession::startAhead(defaults.get(), estimate), expected);
  }
}

}  // namespace
}  // namespace tamsel::player
