// Retry over the scripted engine and a reopen hook the test drives: a failed open, a failed engine,
// a failed retry keeping its point, a retry overtaken by an open, a choice made during the retry,
// a recorded pause, and a source that cannot be reopened.
#include <gtest/gtest.h>

#include "platform/async/continuation.h"
#include "platform/http/http_client.h"
#include "player/model/tests/model_rig.h"
#include "player/playback/http_byte_source.h"
#include "player/testing/media_server_stand_in.h"

namespace tamsel::player {
namespace {

using platform::async::Async;
using testing::ModelRig;
using Kind = PlaybackEngineState::Kind;
using Reopened = std::expected<std::shared_ptr<ByteSource>, std::string>;

constexpr const char* reconnect = "Playback could not reconnect. Check your connection or sign in again, then retry.";

using testing::source;

std::vector<StreamInfo> streams() {
  return {
      {.index = 0, .kind = StreamInfo::Kind::video, .codec = "h264"},
      {.index = 1, .kind = StreamInfo::Kind::subtitle, .codec = "subrip", .language = "eng"},
      {.index = 2, .kind = StreamInfo::Kind::audio, .codec = "aac", .language = "fra"},
      {.index = 3, .kind = StreamInfo::Kind::audio, .codec = "aac", .language = "eng"},
  };
}

// A reopen hook that gives the fixture file anew (or fails), optionally held until the test says.
struct Reopener {
  bool fail = false;
  bool hold = false;
  std::vector<double> asked;
  std::vector<std::shared_ptr<ByteSource>> given;
  std::deque<platform::async::CheckedContinuation<void>> held;

  PlayerModel::ReopenSource hook() {
    return [this](double at) -> Async<Reopened> {
      asked.push_back(at);
      if (hold) {
        co_await platform::async::withCheckedContinuation<void>(
            [&](platform::async::CheckedContinuation<void> answer) { held.push_back(answer); });
      }
      if (fail) co_return std::unexpected(std::string("offline"));
      given.push_back(testing::fixtureSource("subtitles.mkv"));
      co_return given.back();
    };
  }
  void answer() {
    auto next = held.front();
    held.pop_front();
    next.resume();
  }
};

struct RetryRig : ModelRig {
  RetryRig() { engines.streams = streams(); }
  ~RetryRig() {
    while (!reopener.held.empty()) reopener.answer();
    settle();
  }
  void retry() {
    run([this]() -> Async<void> { co_await model->retry(); });
  }
  // Starts a retry as its own task, for a test that holds the hook.
  platform::async::Task<void> startRetry() {
    auto task = platform::async::spawn(actor.executor(), [this]() -> Async<void> { co_await model->retry(); });
    queue.runPending();
    return task;
  }
  void failEngine() {
    engine().report(PlaybackEngineState::failed("decoder lost"));
    queue.runPending();
  }
  Reopener reopener;
};

TEST(PlayerRetry, RetriesResumeFromTheirPointWithTheChoices) {
  struct Case {
    const char* name;
    bool failedOpen;       // else the engine fails while playing
    bool subtitle;         // else captions are on
  };
  for (const Case& c : {Case{"failed open", true, false}, Case{"failed engine with captions", false, false},
                        Case{"failed engine with a subtitle", false, true}}) {
    SCOPED_TRACE(c.name);
    RetryRig rig;
    std::vector<std::shared_ptr<ByteSource>> reopened;
    if (c.failedOpen) {
      rig.model->setCaptions(source());
      rig.engines.failPrepare = "cannot open";
      rig.open(testing::fixtureSource("subtitles.mkv"), 4, true, 3);
      ASSERT_EQ(rig.model->openError(), "cannot open");
      rig.engines.failPrepare.reset();
    } else {
      rig.open(testing::fixtureSource("subtitles.mkv"), 0, true, 3);
      if (c.subtitle) rig.model->chooseEmbeddedSubtitle(1);
      else rig.model->chooseCaptions(source());
      rig.settle();
      auto& engine = rig.engine();
      engine.report(PlaybackEngineState{Kind::playing});
      for (double t = 1; t <= 4.01; t += 0.1) {
        engine.now = t;
        engine.reportTime(t);
      }
      rig.queue.runPending();
      rig.failEngine();
      EXPECT_EQ(rig.model->state().kind, Kind::failed);
      EXPECT_GT(rig.model->watchedSeconds(), 2.5);
    }
    const double watched = rig.model->watchedSeconds();
    const double maxWatched = rig.model->maxWatched();
    EXPECT_FALSE(rig.model->canRetry());  // a local file without a hook cannot be reopened
    rig.model->setReopenSource(rig.reopener.hook());
    rig.model->setOnSourceReopened([&](std::shared_ptr<ByteSource> given) { reopened.push_back(given); });
    ASSERT_TRUE(rig.model->canRetry());

    rig.retry();
    rig.settle();
    ASSERT_EQ(rig.reopener.asked.size(), 1U);
    EXPECT_NEAR(rig.reopener.asked[0], 4, 1e-9);
    ASSERT_NE(rig.model->engine(), nullptr);
    EXPECT_EQ(rig.model->engine()->source(), rig.reopener.given[0]);
    EXPECT_EQ(reopened, rig.reopener.given);
    ASSERT_TRUE(rig.engine().started);
    EXPECT_NEAR(rig.engine().started->first, 4, 1e-9);
    EXPECT_TRUE(rig.engine().started->second);
    EXPECT_EQ(rig.model->audioTrack(), 3);
    EXPECT_EQ(rig.model->watchedSeconds(), c.failedOpen ? 0 : watched);
    EXPECT_EQ(rig.model->maxWatched(), c.failedOpen ? 4 : maxWatched);  // a failed open starts at its point
    EXPECT_FALSE(rig.model->isRetrying());
    EXPECT_EQ(rig.model->openError(), std::nullopt);
    EXPECT_FALSE(rig.model->canRetry());
    if (c.subtitle) {
      EXPECT_EQ(rig.model->captions(), std::nullopt);
      EXPECT_EQ(rig.model->embeddedSubtitleStream(), 1);
      EXPECT_TRUE(rig.model->embeddedSubtitleTimeline());
    } else {
      EXPECT_EQ(rig.model->captions(), source());
      EXPECT_NE(rig.model->session(), nullptr);
    }
  }
}

TEST(PlayerRetry, AFailedRetryKeepsItsPointForTheNext) {
  RetryRig rig;
  rig.open(testing::fixtureSource("subtitles.mkv"), 0, true, 3);
  rig.engine().now = 7;
  rig.failEngine();
  rig.model->setReopenSource(rig.reopener.hook());
  rig.reopener.fail = true;
  rig.retry();
  EXPECT_EQ(rig.model->openError(), reconnect);
  EXPECT_EQ(rig.model->engine(), nullptr);
  EXPECT_EQ(rig.model->time(), 7);
  ASSERT_TRUE(rig.model->canRetry());
  rig.reopener.fail = false;
  rig.retry();
  ASSERT_EQ(rig.reopener.asked, (std::vector<double>{7, 7}));  // not from 0
  ASSERT_NE(rig.model->engine(), nullptr);
  EXPECT_EQ(rig.engine().started, std::make_pair(7.0, true));
}

TEST(PlayerRetry, AnOpenOvertakesARunningRetry) {
  RetryRig rig;
  rig.open(testing::fixtureSource("subtitles.mkv"), 0, true, 3);
  rig.failEngine();
  rig.model->setReopenSource(rig.reopener.hook());
  rig.reopener.hold = true;
  auto retrying = rig.startRetry();
  ASSERT_TRUE(rig.model->isRetrying());
  EXPECT_FALSE(rig.model->canRetry());
  EXPECT_EQ(rig.model->state().kind, Kind::buffering);
  rig.reopener.fail = true;  // its late failure must not show
  const auto other = std::make_shared<DataByteSource>("other", std::vector<std::byte>(16));
  rig.open(other);
  EXPECT_FALSE(rig.model->isRetrying());
  rig.reopener.answer();
  ASSERT_TRUE(rig.until([&] { return retrying.isFinished(); }));
  rig.settle();
  EXPECT_EQ(rig.model->openError(), std::nullopt);
  ASSERT_NE(rig.model->engine(), nullptr);
  EXPECT_EQ(rig.model->engine()->source(), other);
  EXPECT_EQ(rig.engines.made.size(), 2U);  // the first open's and the new one's
}

TEST(PlayerRetry, AChoiceMadeDuringTheRetryIsKept) {
  RetryRig rig;
  rig.open(testing::fixtureSource("subtitles.mkv"), 0, true, 3);
  rig.model->chooseCaptions(source());
  rig.settle();
  rig.failEngine();
  rig.model->setReopenSource(rig.reopener.hook());
  rig.reopener.hold = true;
  auto retrying = rig.startRetry();
  rig.model->chooseCaptions(std::nullopt);  // during the retry
  rig.reopener.answer();
  ASSERT_TRUE(rig.until([&] { return retrying.isFinished(); }));
  rig.settle();
  ASSERT_NE(rig.model->engine(), nullptr);
  EXPECT_EQ(rig.model->captions(), std::nullopt);
  EXPECT_EQ(rig.model->session(), nullptr);
}

TEST(PlayerRetry, TheUsersRecordedPauseHoldsOverAPlayingPoint) {
  RetryRig rig;
  const auto file = testing::fixtureSource("subtitles.mkv");
  rig.open(file, 0, true, 3);
  rig.model->togglePlay();  // the user pauses
  ASSERT_TRUE(rig.model->playbackInterruption().routeLost);
  rig.engines.failPrepare = "cannot open";
  rig.open(file, 2, true, 3);  // the same source keeps the pause; the point plays
  rig.engines.failPrepare.reset();
  rig.model->setReopenSource(rig.reopener.hook());
  rig.retry();
  ASSERT_NE(rig.model->engine(), nullptr);
  EXPECT_EQ(rig.engine().started, std::make_pair(2.0, false));
}

TEST(PlayerRetry, WithoutAHookAnHTTPSourceIsReopenedOnTheSameTerms) {
  namespace fixture = testing::fixture;
  platform::testing::TempFolder folder{"player-retry-http"};
  testing::MediaServerStandIn server{{.folder = folder.path()}};
  server.addToken("retry-token", fixture::userId);
  platform::ManualClock clock;
  platform::HttpClient client{clock};
  const HTTPByteSource::Headers headers{{"Authorization", R"(MediaBrowser Client="tests", Token="retry-token")"}};
  auto opened = HTTPByteSource::openBlocking(
      {.url = server.url("/Videos/" + std::string(fixture::film) + "/stream?static=true"), .headers = headers,
       .cacheBytes = 8 << 20, .readAhead = 2, .client = &client, .clock = &clock});
  ASSERT_TRUE(opened) << description(opened.error());
  const std::shared_ptr<HTTPByteSource> first = *opened;
  {
    RetryRig rig;
    rig.open(first, 0, true, 3);
    rig.failEngine();
    ASSERT_TRUE(rig.model->canRetry());  // no hook: the HTTP source reopens itself
    rig.retry();
    ASSERT_NE(rig.model->engine(), nullptr);
    const auto* again = dynamic_cast<const HTTPByteSource*>(rig.model->engine()->source().get());
    ASSERT_NE(again, nullptr);
    EXPECT_NE(again, first.get());
    EXPECT_EQ(again->url(), first->url());
    EXPECT_EQ(again->reopening().headers, headers);
    EXPECT_EQ(again->reopening().readAhead, 2);
    EXPECT_EQ(again->reopening().client, &client);
    EXPECT_EQ(again->maxBlocks(), first->maxBlocks());
  }
}

}  // namespace
}  // namespace tamsel::player
