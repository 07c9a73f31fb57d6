// The generated rendition's preparation, intervals and stop sequence against substitute steps (a
// scripted origin, anchor check and transport) and scripted lanes, on a clock the test drives.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "platform/async/task.h"
#include "platform/os/clock.h"
#include "player/cast/cast_captions_rendition.h"

namespace tamsel::player {
namespace {

namespace async = platform::async;
using Captions = AirPlayGeneratedCaptions;
using CaptionsFailure = Captions::Failure;
using Prepared = std::expected<std::shared_ptr<Captions>, Captions::Error>;
using Delivery = VideoAirPlayInput::Delivery;
using namespace std::chrono_literals;

// Waits (bounded, in real time) for a condition another thread makes true.
bool eventually(const std::function<bool()>& done) {
  for (int i = 0; i < 4000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(1ms);
  }
  return done();
}

// A lane the test scripts: one cue per interval, a failure, or a hold until the test answers.
struct ScriptedLane {
  double duration;
  std::string text;
  std::mutex mutex;
  std::vector<double> asked;  // interval starts
  bool fails = false;
  bool hold = false;
  std::vector<async::CheckedContinuation<Captions::Lane::Cues>> held;
  std::atomic<int> stops = 0;

  ScriptedLane(double duration, std::string text) : duration(duration), text(std::move(text)) {}
  Captions::Lane lane(const std::shared_ptr<ScriptedLane>& self) {
    return {duration,
            [self](Captions::Interval interval) -> async::Async<Captions::Lane::Cues> {
              return ScriptedLane::generate(self, interval);
            },
            [self]() -> async::Async<void> { return ScriptedLane::stop(self); }};
  }
  static async::Async<Captions::Lane::Cues> generate(std::shared_ptr<ScriptedLane> self, Captions::Interval interval) {
    bool holding = false;
    {
      std::lock_guard lock(self->mutex);
      self->asked.push_back(interval.lower);
      holding = self->hold;
      if (self->fails) co_return std::unexpected(CaptionsFailure::unavailable);
    }
    if (holding) {
      auto wait = async::withCheckedContinuation<Captions::Lane::Cues>([self](auto answer) {
        std::lock_guard lock(self->mutex);
        self->held.push_back(std::move(answer));
      });
      auto cues = co_await wait;
      co_return cues;
    }
    co_return std::vector{*AirPlaySubtitleCue::make(interval.lower + 0.5, interval.lower + 1.5, self->text)};
  }
  static async::Async<void> stop(std::shared_ptr<ScriptedLane> self) {
    ++self->stops;
    co_return;
  }
  std::vector<double> starts() {
    std::lock_guard lock(mutex);
    return asked;
  }
  // Generations waiting for release(): an interval is asked before its hold is registered.
  std::size_t holding() {
    std::lock_guard lock(mutex);
    return held.size();
  }
  void release() {
    std::vector<async::CheckedContinuation<Captions::Lane::Cues>> answering;
    {
      std::lock_guard lock(mutex);
      answering = std::move(held);
      held.clear();
    }
    for (auto& answer : answering) answer.resume(std::vector<AirPlaySubtitleCue>{});
  }
};

class GeneratedCaptionsTest : public ::testing::Test {
 protected:
  Captions::Dependencies dependencies() {
    return {
        .loadSource = [this](std::string url) -> async::Async<std::expected<Captions::Source, AirPlayCaptionManifest::Error>> {
          return load(this, std::move(url));
        },
        .validateAnchor = [this](std::span<const std::uint8_t>, std::span<const std::uint8_t>)
            -> std::expected<void, AirPlayCaptionZeroAnchor::Failure> {
          if (anchor) return std::unexpected(*anchor);
          return {};
        },
        .startTransport = [this](const Captions::Source&, std::shared_ptr<AirPlayCaptionDemand> made)
            -> std::expected<Captions::Transport, AirPlayCaptionHLS::StartError> {
          demand = made;
          ++transportsStarted;
          return Captions::Transport{"http://127.0.0.1:1/cap/index.m3u8", [this]() -> async::Async<void> { return stopTransport(this); }};
        },
    };
  }
  static async::Async<std::expected<Captions::Source, AirPlayCaptionManifest::Error>> load(GeneratedCaptionsTest* test, std::string url) {
    test->loaded.push_back(url);
    co_return Captions::Source{"#EXTM3U", url, {}, {}, test->originDuration};
  }
  static async::Async<void> stopTransport(GeneratedCaptionsTest* test) {
    ++test->transportsStopped;
    co_return;
  }

  async::Task<Prepared> start(Captions::Request request) {
    return async::detached([this, request = std::move(request)]() mutable {
      return Captions::prepare(std::move(request), dependencies(), diagnostics, clock);
    });
  }
  Prepared prepare(Captions::Request request) { return start(std::move(request)).wait(); }
  Captions::Request request(double at = 0, std::vector<Captions::Lane> lanes = {}) {
    if (lanes.empty()) lanes.push_back(primary->lane(primary));
    return {.delivery = Delivery::serverStreaming, .url = "http://origin/master.m3u8", .lanes = std::move(lanes), .at = at,
            .onFailure = [this] { ++failures; }};
  }
  static bool failedWith(const Prepared& prepared, CaptionsFailure failure) {
    return !prepared && std::holds_alternative<CaptionsFailure>(prepared.error()) && std::get<CaptionsFailure>(prepared.error()) == failure;
  }
  std::vector<std::string> logged() {
    std::lock_guard lock(mutex);
    return lines;
  }
  // The stage and event of each line ("manifest completed").
  std::vector<std::string> stages() {
    std::vector<std::string> out;
    for (const auto& line : logged()) {
      const auto stage = line.find("stage=") + 6;
      const auto event = line.find("event=") + 6;
      out.push_back(line.substr(stage, line.find(' ', stage) - stage) + " " + line.substr(event, line.find(' ', event) - event));
    }
    return out;
  }
  void stopAll(const std::shared_ptr<Captions>& captions) {
    async::detached([captions] { return captions->stop(); }).wait();
  }
  void TearDown() override {
    // Every generation task lets go of the demand once it has stopped.
    std::weak_ptr<AirPlayCaptionDemand> gone = demand;
    demand.reset();
    EXPECT_TRUE(eventually([&] { return gone.expired(); }));
    // The generator holds the diagnostics: this is also every generation task gone.
    EXPECT_TRUE(eventually([&] { return diagnostics.use_count() == 1; }));
  }

  platform::ManualClock clock;
  std::mutex mutex;
  std::vector<std::string> lines;
  std::shared_ptr<AirPlayCaptionDiagnostics> diagnostics = std::make_shared<AirPlayCaptionDiagnostics>(
      clock, [this](std::string_view line) {
        std::lock_guard lock(mutex);
        lines.emplace_back(line);
      });
  std::shared_ptr<ScriptedLane> primary = std::make_shared<ScriptedLane>(60, "primary");
  std::optional<AirPlayCaptionZeroAnchor::Failure> anchor;
  double originDuration = 60;
  std::vector<std::string> loaded;
  std::shared_ptr<AirPlayCaptionDemand> demand;
  std::atomic<int> transportsStarted = 0;
  std::atomic<int> transportsStopped = 0;
  std::atomic<int> failures = 0;
};

TEST_F(GeneratedCaptionsTest, APreparationRunsItsStagesAndServesTheTransportsURL) {
  const auto prepared = prepare(request(7));
  ASSERT_TRUE(prepared);
  EXPECT_EQ((*prepared)->url(), "http://127.0.0.1:1/cap/index.m3u8");
  EXPECT_EQ(loaded, (std::vector<std::string>{"http://origin/master.m3u8"}));
  EXPECT_EQ(primary->starts(), (std::vector<double>{0, 6}));  // segment 0, then the start segment
  EXPECT_EQ(stages(), (std::vector<std::string>{
                          "prepare started", "manifest started", "manifest completed", "zeroAnchor started",
                          "zeroAnchor completed", "prewarmZero started", "generation started", "generation completed",
                          "prewarmZero completed", "prewarmSelected started", "generation started",
                          "generation completed", "prewarmSelected completed", "prepare completed"}));
  // The prewarmed segments are cached: asking again generates nothing.
  ASSERT_TRUE(async::detached([d = demand] { return d->webVTT(1); }).wait());
  EXPECT_EQ(primary->starts().size(), 2u);
  stopAll(*prepared);
  EXPECT_EQ(transportsStopped, 1);
  EXPECT_EQ(primary->stops, 1);
}

TEST_F(GeneratedCaptionsTest, ArgumentsOutsideTheirRangesFailBeforeAnythingIsLoaded) {
  struct Case {
    std::function<void(Captions::Request&)> change;
    bool passes;
    const char* why;
  };
  const auto secondary = std::make_shared<ScriptedLane>(60, "s");
  const std::vector<Case> cases{
      {[](auto& r) { r.delivery = Delivery::localRepackage; }, false, "the local road"},
      {[](auto& r) { r.delivery = Delivery::direct; }, false, "direct"},
      {[](auto& r) { r.delivery = Delivery::serverCompatibility; }, false, "server compatibility"},
      {[](auto& r) { r.lanes.clear(); }, false, "no lane"},
      {[&](auto& r) { r.lanes = {secondary->lane(secondary), secondary->lane(secondary), secondary->lane(secondary)}; }, false,
       "three lanes"},
      {[](auto& r) { r.at = -1; }, false, "a negative start"},
      {[](auto& r) { r.at = INFINITY; }, false, "an infinite start"},
      {[](auto& r) { r.at = -0.0; }, true, "negative zero"},
      {[](auto& r) { r.prewarmTimeout = 120s; }, true, "a budget of 120 s"},
      {[](auto& r) { r.prewarmTimeout = 120s + 1ms; }, false, "a budget past 120 s"},
      {[](auto& r) { r.prewarmTimeout = 0s; }, false, "no budget"},
  };
  for (const auto& c : cases) {
    loaded.clear();
    const int stopsBefore = primary->stops + secondary->stops;
    auto made = request();
    c.change(made);
    const auto lanes = made.lanes.size();
    const auto prepared = prepare(std::move(made));
    EXPECT_EQ(prepared.has_value(), c.passes) << c.why;
    if (prepared) {
      stopAll(*prepared);
    } else {
      EXPECT_TRUE(failedWith(prepared, CaptionsFailure::unavailable)) << c.why;
      EXPECT_TRUE(loaded.empty()) << c.why;
      EXPECT_EQ(primary->stops + secondary->stops - stopsBefore, static_cast<int>(lanes)) << c.why;  // every lane given
    }
  }
}

TEST_F(GeneratedCaptionsTest, LaneDurationsMustMatchTheOrigin) {
  const auto within = std::make_shared<ScriptedLane>(61, "within");
  auto prepared = prepare(request(0, {within->lane(within)}));
  ASSERT_TRUE(prepared);
  stopAll(*prepared);
  demand.reset();

  lines.clear();
  const auto beyond = std::make_shared<ScriptedLane>(61.0001, "beyond");
  EXPECT_TRUE(failedWith(prepare(request(0, {beyond->lane(beyond)})), CaptionsFailure::unavailable));
  EXPECT_EQ(stages(), (std::vector<std::string>{"prepare started", "manifest started", "manifest completed",
                                                "zeroAnchor started", "zeroAnchor completed", "prepare failed"}));
  EXPECT_TRUE(beyond->starts().empty());  // no demand, nothing generated
  EXPECT_EQ(beyond->stops, 1);
  EXPECT_EQ(transportsStarted, 1);
}

TEST_F(GeneratedCaptionsTest, TheStartSegmentFollowsThePosition) {
  for (const auto& [at, expected] : std::vector<std::pair<double, std::vector<double>>>{
           {0, {0}}, {5.999, {0}}, {6.0, {0, 6}}, {600, {0, 54}}, {59.9995, {0, 54}}}) {
    primary = std::make_shared<ScriptedLane>(60, "primary");
    auto prepared = prepare(request(at));
    ASSERT_TRUE(prepared) << at;
    EXPECT_EQ(primary->starts(), expected) << at;
    stopAll(*prepared);
  }
}

TEST_F(GeneratedCaptionsTest, ASlowPrewarmTimesOutAndStopsWhatItStarted) {
  primary->hold = true;
  auto task = start(request());
  ASSERT_TRUE(eventually([&] { return primary->holding() == 1 && clock.pendingWakes() == 1; }));  // the budget's sleep
  clock.advance(119s);
  std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(task.isFinished());
  clock.advance(1s);
  const auto prepared = task.wait();
  EXPECT_TRUE(failedWith(prepared, CaptionsFailure::timedOut));
  EXPECT_EQ(primary->stops, 1);
  EXPECT_EQ(transportsStarted, 0);
  const auto all = stages();
  EXPECT_EQ(all.back(), "prepare failed");
  EXPECT_NE(logged().back().find("reason=timedOut"), std::string::npos);
  primary->release();  // the cancelled generation ends
}

TEST_F(GeneratedCaptionsTest, CancellingMidPrepareStopsEveryPartAndSurfacesAsCancellation) {
  primary->hold = true;
  auto task = start(request());
  ASSERT_TRUE(eventually([&] { return primary->holding() == 1; }));
  task.cancel();
  const auto prepared = task.wait();
  ASSERT_FALSE(prepared);
  EXPECT_TRUE(std::holds_alternative<async::CancellationError>(prepared.error()));
  EXPECT_EQ(primary->stops, 1);
  EXPECT_EQ(transportsStarted, 0);
  EXPECT_NE(logged().back().find("stage=prepare event=canceled reason=canceled"), std::string::npos);
  primary->release();
}

TEST_F(GeneratedCaptionsTest, APrewarmFailureAndALaterFailingIntervalCallOnFailure) {
  primary->fails = true;
  EXPECT_TRUE(failedWith(prepare(request()), CaptionsFailure::unavailable));
  EXPECT_EQ(failures, 1);
  demand.reset();

  primary->fails = false;
  auto prepared = prepare(request());
  ASSERT_TRUE(prepared);
  primary->fails = true;
  const auto ask = [this] { return async::detached([d = demand] { return d->webVTT(3); }).wait(); };
  EXPECT_FALSE(ask());
  EXPECT_EQ(failures, 2);
  primary->fails = false;
  EXPECT_TRUE(ask());  // generated again, not remembered as failed
  stopAll(*prepared);
}

TEST_F(GeneratedCaptionsTest, TwoLanesAreComposedAndEachCoversItsOwnDuration) {
  originDuration = 20;
  primary = std::make_shared<ScriptedLane>(20, "primary");
  const auto secondary = std::make_shared<ScriptedLane>(19.5, "secondary");
  auto prepared = prepare(request(0, {primary->lane(primary), secondary->lane(secondary)}));
  ASSERT_TRUE(prepared);
  const auto first = async::detached([d = demand] { return d->webVTT(0); }).wait();
  ASSERT_TRUE(first);
  EXPECT_NE(first->find("secondary\nprimary"), std::string::npos) << *first;
  const auto last = async::detached([d = demand] { return d->webVTT(3); }).wait();  // [18, 20)
  ASSERT_TRUE(last);
  EXPECT_EQ(secondary->starts(), (std::vector<double>{0, 18}));
  // 19.5 s: the secondary still covers 18; a lane whose duration ends before lo gives nothing.
  EXPECT_EQ(primary->starts(), (std::vector<double>{0, 18}));
  stopAll(*prepared);
  EXPECT_EQ(primary->stops, 1);
  EXPECT_EQ(secondary->stops, 1);
}

TEST_F(GeneratedCaptionsTest, TheStopSequenceRunsOnceAlsoWhenReleased) {
  auto prepared = prepare(request());
  ASSERT_TRUE(prepared);
  auto captions = *prepared;
  auto one = async::detached([captions] { return captions->stop(); });
  auto two = async::detached([captions] { return captions->stop(); });
  one.wait();
  two.wait();
  stopAll(captions);
  EXPECT_EQ(transportsStopped, 1);
  EXPECT_EQ(primary->stops, 1);
  captions.reset();
  prepared = {};

  demand.reset();
  auto dropped = prepare(request());
  ASSERT_TRUE(dropped);
  dropped = {};  // released without stop()
  EXPECT_TRUE(eventually([&] { return primary->stops == 2 && transportsStopped == 2; }));
  demand.reset();
  EXPECT_TRUE(eventually([&] { return primary.use_count() == 1; }));  // the stop task has let go of the lanes
}

TEST_F(GeneratedCaptionsTest, ARefusedAnchorIsUnavailableWithItsReason) {
  anchor = AirPlayCaptionZeroAnchor::Failure::nonzeroPresentationOrigin;
  EXPECT_TRUE(failedWith(prepare(request()), CaptionsFailure::unavailable));
  const auto all = logged();
  ASSERT_GE(all.size(), 2u);
  EXPECT_NE(all[all.size() - 2].find("stage=zeroAnchor event=failed reason=nonzeroOrigin"), std::string::npos) << all[all.size() - 2];
  EXPECT_EQ(primary->stops, 1);
}

// A caption engine whose stream ends with its own error, or yields more segments than a lane takes.
struct FailingEngine final : engine::CaptionEngine {
  bool tooMany = false;
  async::AsyncStream<engine::CaptionedSegment> captions(std::shared_ptr<const engine::PCMSource>, std::int64_t,
                                                        std::optional<std::int64_t>) override {
    auto [stream, feed] = async::AsyncStream<engine::CaptionedSegment>::make();
    if (tooMany) {
      for (int i = 0; i < 1001; ++i) feed.yield({});
      feed.finish();
    } else {
      feed.finish(std::make_exception_ptr(std::runtime_error("the model failed")));
    }
    return std::move(stream);
  }
};

TEST_F(GeneratedCaptionsTest, AFailingEngineLaneGivesItsReasonInTheGenerationLine) {
  for (const bool tooMany : {false, true}) {
    lines.clear();
    auto failing = std::make_shared<FailingEngine>();
    failing->tooMany = tooMany;
    const auto audio = std::make_shared<engine::PCMBuffer>(std::vector<float>(60 * 16000));
    const auto lane = Captions::lane(AirPlayCaptionEngine::make(audio, failing, CaptionChoice{CaptionChoice::Source{}}));
    EXPECT_DOUBLE_EQ(lane.duration, 60);
    EXPECT_TRUE(failedWith(prepare(request(0, {lane})), CaptionsFailure::unavailable));
    const std::string reason = tooMany ? "resourceLimit" : "unavailable";
    const auto all = logged();
    EXPECT_NE(std::find(all.begin(), all.end(),
                        "AIRPLAY_CAPTION stage=generation event=failed reason=" + reason + " elapsed_ms=0 interval_index=0"),
              all.end())
        << reason;
    EXPECT_EQ(failures, tooMany ? 2 : 1);
  }
}

}  // namespace
}  // namespace tamsel::player
