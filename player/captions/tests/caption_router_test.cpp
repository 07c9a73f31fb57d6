// CaptionRouter over scripted places: the policy's order, the first failure kept, the missing and
// the cloud place.
#include "player/captions/caption_router.h"

#include <gtest/gtest.h>

#include "platform/async/main_queue.h"
#include "platform/async/task.h"

namespace tamsel::player {
namespace {

using platform::async::Async;

struct NoEngine final : engine::CaptionEngine {
  platform::async::AsyncStream<engine::CaptionedSegment> captions(std::shared_ptr<const engine::PCMSource>, int64_t,
                                                                  std::optional<int64_t>) override {
    auto [stream, writer] = platform::async::AsyncStream<engine::CaptionedSegment>::make();
    writer.finish();
    return std::move(stream);
  }
};

struct ScriptedPlace final : CaptionPlace {
  ScriptedPlace(CaptionPlaceKind kind, std::string name, std::optional<std::string> failure)
      : kind_(kind), name_(std::move(name)), failure_(std::move(failure)) {}
  CaptionPlaceKind kind() const override { return kind_; }
  std::string name() const override { return name_; }
  std::string preparing() const override { return "preparing at " + name_; }
  using CaptionProvider::engine;
  Async<CaptionEngineResult> engine(std::optional<engine::CaptionLanguage> source,
                                    std::vector<engine::CaptionLanguage> targets,
                                    engine::CaptionEngineKind kind) override {
    ++asked;
    lastSource = source;
    lastTargets = targets;
    lastKind = kind;
    if (failure_) co_return std::unexpected(CaptionUnavailable{*failure_});
    co_return std::make_shared<NoEngine>();
  }
  int asked = 0;
  std::optional<engine::CaptionLanguage> lastSource;
  std::vector<engine::CaptionLanguage> lastTargets;
  std::optional<engine::CaptionEngineKind> lastKind;

 private:
  CaptionPlaceKind kind_;
  std::string name_;
  std::optional<std::string> failure_;
};

struct RouterTest : ::testing::Test {
  platform::MainQueue queue;
  platform::async::MainActor main{queue};

  CaptionEngineResult request(CaptionRouter& router, std::optional<std::string> source = std::nullopt,
                              std::vector<engine::CaptionLanguage> targets = {},
                              engine::CaptionEngineKind kind = engine::CaptionEngineKind::streaming) {
    // Spawned on the main actor so that the request's end wakes the loop that drives it.
    auto task = platform::async::spawn(main.executor(), [&router, source, targets, kind]() -> Async<CaptionEngineResult> {
      std::optional<engine::CaptionLanguage> language;
      if (source) language = engine::CaptionLanguage{*source};
      co_return co_await router.engine(language, targets, kind);
    });
    EXPECT_TRUE(main.runUntil([&] { return task.isFinished(); }));
    return task.wait();
  }
};

TEST_F(RouterTest, AsksTheAllowedPlacesInOrderAndKeepsTheFirstFailure) {
  auto local = std::make_shared<ScriptedPlace>(CaptionPlaceKind::thisDevice, "This Mac", std::nullopt);
  auto cloud = std::make_shared<CloudCaptionPlace>();
  CaptionRouter router(main, CaptionPolicy::tarv, {local, cloud});
  EXPECT_EQ(router.preparing(), "preparing at This Mac");
  const auto made = request(router, "German", {{"French"}});
  ASSERT_TRUE(made.has_value());
  EXPECT_EQ(router.source(), "This Mac");
  EXPECT_EQ(local->lastSource, engine::CaptionLanguage{"German"});
  EXPECT_EQ(local->lastTargets, std::vector<engine::CaptionLanguage>{{"French"}});
  EXPECT_EQ(local->lastKind, engine::CaptionEngineKind::streaming);

  auto failing = std::make_shared<ScriptedPlace>(CaptionPlaceKind::thisDevice, "This Mac", "the model is damaged");
  CaptionRouter second(main, CaptionPolicy::tarv, {local, failing, cloud});
  const auto failed = request(second);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message, "the model is damaged");  // the first failure, not the cloud's
  EXPECT_EQ(local->asked, 1);  // replaced by the later place of its kind
  EXPECT_EQ(failing->asked, 1);
  EXPECT_EQ(second.source(), std::nullopt);
}

TEST_F(RouterTest, FailsWhenNoAllowedPlaceIsRegistered) {
  auto local = std::make_shared<ScriptedPlace>(CaptionPlaceKind::thisDevice, "This Mac", std::nullopt);
  for (const CaptionPolicy& policy : {CaptionPolicy::macTamselApp, CaptionPolicy{}}) {
    CaptionRouter router(main, policy, {local});
    EXPECT_EQ(router.preparing(), "preparing captions");
    const auto failed = request(router);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().message, "No place to make captions is allowed here");
  }
  EXPECT_EQ(local->asked, 0);

  // A success then a failure: nothing is chosen.
  bool allow = true;
  CaptionRouter router(main, CaptionRouter::Policy([&allow] { return allow ? CaptionPolicy::appleTV : CaptionPolicy{}; }),
                       {local});
  ASSERT_TRUE(request(router).has_value());
  EXPECT_EQ(router.source(), "This Mac");
  allow = false;
  ASSERT_FALSE(request(router).has_value());
  EXPECT_EQ(router.source(), std::nullopt);
}

TEST_F(RouterTest, TheCloudIsNotAvailableYetAndTheShortFormAsksForSegments) {
  auto cloud = std::make_shared<CloudCaptionPlace>();
  CaptionRouter router(main, CaptionPolicy{{CaptionPlaceKind::cloud}}, {cloud});
  EXPECT_EQ(router.preparing(), "connecting to Tamsel Cloud");
  EXPECT_EQ(request(router).error().message, "Tamsel Cloud isn’t available yet");

  auto local = std::make_shared<ScriptedPlace>(CaptionPlaceKind::thisDevice, "This Mac", std::nullopt);
  CaptionRouter plain(main, CaptionPolicy::iphonePlayer, {local});
  auto task = platform::async::spawn(main.executor(), [&plain]() -> Async<CaptionEngineResult> { co_return co_await plain.engine({}); });
  ASSERT_TRUE(main.runUntil([&] { return task.isFinished(); }));
  EXPECT_TRUE(task.wait().has_value());
  EXPECT_EQ(local->lastKind, engine::CaptionEngineKind::segments);
  EXPECT_EQ(local->lastSource, std::nullopt);

  for (const auto kind : {CaptionPlaceKind::tamselOnThisMac, CaptionPlaceKind::thisDevice, CaptionPlaceKind::cloud})
    EXPECT_EQ(captionPlaceKind(rawValue(kind)), kind);
  EXPECT_EQ(captionPlaceKind("phone"), std::nullopt);
}

}  // namespace
}  // namespace tamsel::player
