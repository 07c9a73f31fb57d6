// LocalCaptionProvider over a tiny random-weight pack: one shared load, a failed load tried again,
// both engine kinds with their "CAPTIONS " lines, the fallback without timing head, and a
// streaming service that waits in the model gate while a dictation holds it.
#include "platform/testing/build_paths.h"
#include "player/captions/local_caption_provider.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "engine/captions/media_captioner.h"
#include "engine/packs/loading/testing/tiny_pack.h"
#include "platform/async/main_queue.h"
#include "platform/testing/temp_folder.h"
#include "player/captions/caption_events.h"

namespace tamsel::player {
namespace {

using platform::async::Async;
using LoadResult = LocalCaptionProvider::LoadResult;

struct Pack {
  std::unique_ptr<engine::InferenceService> origin;  // owns the towers the recogniser shares
  std::shared_ptr<engine::OfflineASR> asr;
  std::shared_ptr<const engine::TimingHead> head;
};

Pack& pack() {
  // The pack stays for the process (its service's threads outlive the cases); its folder goes at exit.
  static const platform::testing::TempFolder folder{"local-caption-provider"};
  static Pack* made = [] {
    auto* p = new Pack();
    const auto dir = folder.path() / "pack";
    engine::packs::testing::writeTinyPack(dir, {});
    engine::InferenceService::LoadOptions options;
    options.pack = dir;
    ::testing::internal::CaptureStderr();
    auto service = engine::InferenceService::load(options, platform::Clock::monotonic());
    ::testing::internal::GetCapturedStderr();
    if (!service) throw std::runtime_error(description(service.error()));
    p->origin = std::move(*service);
    auto asr = engine::OfflineASR::sharing(p->origin->sharedTowers());
    if (!asr) throw std::runtime_error(description(asr.error()));
    p->asr = *asr;
    p->asr->timingHead = nullptr;
    const std::string command = std::string(TAMSEL_PYTHON) + " " + platform::testing::sourcePath("engine/timing/tests/timing_head_reference.py") + " '" + folder.path().string() +
                                "' 5 1 2 128 64 24 32 32 64 > /dev/null";
    if (std::system(command.c_str()) != 0) throw std::runtime_error(command);
    auto head = engine::TimingHead::load(folder.path() / "head.safetensors");
    if (!head) throw std::runtime_error(head.error().description());
    p->head = std::make_shared<const engine::TimingHead>(std::move(*head));
    return p;
  }();
  return *made;
}

struct ProviderTest : ::testing::Test {
  platform::MainQueue queue;
  platform::async::MainActor main{queue};
  platform::testing::TempFolder folder{"provider-defaults"};
  std::shared_ptr<platform::UserDefaults> defaults =
      *platform::UserDefaults::openIn(folder.path(), "org.tamsel.tests.provider", platform::Clock::monotonic());
  LaunchOverrides overrides;
  engine::ModelGate gate{platform::Clock::monotonic()};
  std::atomic<int> loads{0};
  std::vector<LoadResult> results;  // handed out in order, the last one again
  std::mutex linesLock;
  std::vector<std::string> lines;

  void SetUp() override {
    CaptionEvents::setSink([this](const std::string& line) {
      const std::scoped_lock hold(linesLock);
      lines.push_back(line);
    });
  }
  void TearDown() override { CaptionEvents::setSink(nullptr); }

  std::unique_ptr<LocalCaptionProvider> provider() {
    return std::make_unique<LocalCaptionProvider>(
        "This Mac", nullptr, nullptr,
        [this]() -> Async<LoadResult> {
          const int call = loads++;
          co_return results[std::min<std::size_t>(static_cast<std::size_t>(call), results.size() - 1)];
        },
        StreamingSettings(defaults, overrides), gate, platform::Clock::monotonic());
  }

  platform::async::Task<CaptionEngineResult> request(LocalCaptionProvider& made, engine::CaptionEngineKind kind,
                                                     std::vector<engine::CaptionLanguage> targets = {}) {
    // Asked off the main actor, as the router does (the model gate blocks its thread), and ended on
    // it, so that the end wakes the loop that drives the test.
    return platform::async::spawn(main.executor(), [this, &made, kind, targets]() -> Async<CaptionEngineResult> {
      co_await platform::async::Hop(platform::async::Executor::pool());
      // Named first: g++ 12 destroys a temporary argument of a co_await twice.
      std::optional<engine::CaptionLanguage> english = engine::CaptionLanguage{"English"};
      CaptionEngineResult result = co_await made.engine(english, targets, kind);
      co_await main.enter();
      co_return result;
    });
  }
  CaptionEngineResult wait(const platform::async::Task<CaptionEngineResult>& task) {
    EXPECT_TRUE(main.runUntil([&] { return task.isFinished(); }));
    return task.wait();
  }
  std::vector<std::string> takeLines() {
    const std::scoped_lock hold(linesLock);
    return std::exchange(lines, {});
  }
};

TEST_F(ProviderTest, SharesOneLoadAndTriesAFailedOneAgain) {
  // The host's refusal reaches the player with its offer (without a model: the way to one).
  int offered = 0;
  results = {std::unexpected(CaptionUnavailable{"The speech model is not downloaded yet",
                                                CaptionOffer{"Download a model…", [&offered] { ++offered; }}}),
             std::unexpected(CaptionUnavailable{"the pack is damaged"}), pack().asr};
  auto made = provider();
  const auto missing = wait(request(*made, engine::CaptionEngineKind::segments));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message, "The speech model is not downloaded yet");
  ASSERT_TRUE(missing.error().offer);
  EXPECT_EQ(missing.error().offer->title, "Download a model…");
  missing.error().offer->perform();
  EXPECT_EQ(offered, 1);
  const auto failed = wait(request(*made, engine::CaptionEngineKind::segments));
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message, "the pack is damaged");
  EXPECT_FALSE(failed.error().offer);
  auto first = request(*made, engine::CaptionEngineKind::segments);
  auto second = request(*made, engine::CaptionEngineKind::segments);
  EXPECT_TRUE(wait(first).has_value());
  EXPECT_TRUE(wait(second).has_value());
  EXPECT_EQ(loads, 3);
  made->reset();
  EXPECT_TRUE(wait(request(*made, engine::CaptionEngineKind::segments)).has_value());
  EXPECT_EQ(loads, 4);
}

TEST_F(ProviderTest, MakesEitherEngineAndFallsBackWithoutATimingHead) {
  results = {pack().asr};
  auto made = provider();
  auto segments = wait(request(*made, engine::CaptionEngineKind::segments));
  ASSERT_TRUE(segments.has_value());
  EXPECT_NE(std::dynamic_pointer_cast<engine::MediaCaptioner>(*segments), nullptr);
  EXPECT_EQ(takeLines(), std::vector<std::string>{"CAPTIONS engine: segments, source English, targets "});

  pack().asr->timingHead = nullptr;
  auto fallback = wait(request(*made, engine::CaptionEngineKind::streaming));
  ASSERT_TRUE(fallback.has_value());
  EXPECT_NE(std::dynamic_pointer_cast<engine::MediaCaptioner>(*fallback), nullptr);
  EXPECT_EQ(takeLines(),
            std::vector<std::string>{"CAPTIONS engine: streaming needs the timing head; this pack has none: segments"});

  pack().asr->timingHead = pack().head;
  auto streaming = wait(request(*made, engine::CaptionEngineKind::streaming));
  ASSERT_TRUE(streaming.has_value()) << streaming.error().message;
  EXPECT_EQ(std::dynamic_pointer_cast<engine::MediaCaptioner>(*streaming), nullptr);
  const auto sent = takeLines();
  ASSERT_GE(sent.size(), 2u);
  EXPECT_EQ(sent[0], "CAPTIONS timing head: the pack's");
  EXPECT_EQ(sent[1], "CAPTIONS engine: streaming lanes, source English, targets , drafter none; " +
                         StreamingSettings(defaults, overrides).summary());

  const auto two = wait(request(*made, engine::CaptionEngineKind::streaming, {{"French"}, {"German"}}));
  ASSERT_FALSE(two.has_value());
  pack().asr->timingHead = nullptr;
}

TEST_F(ProviderTest, AStreamingServiceWaitsForADictationToEnd) {
  results = {pack().asr};
  pack().asr->timingHead = pack().head;
  auto made = provider();
  gate.beginInteractive();
  auto waiting = request(*made, engine::CaptionEngineKind::streaming);
  EXPECT_FALSE(main.runUntil([&] { return waiting.isFinished(); }, std::chrono::milliseconds(200)));
  gate.endInteractive();
  EXPECT_TRUE(wait(waiting).has_value());
  pack().asr->timingHead = nullptr;
}

TEST_F(ProviderTest, TheEngineKindSettingReadsOverridesFirst) {
  using Kind = engine::CaptionEngineKind;
  EXPECT_EQ(captionEngineKindSetting(*defaults, overrides, std::nullopt), Kind::segments);
  EXPECT_EQ(captionEngineKindSetting(*defaults, overrides, "canary"), Kind::streaming);
  setCaptionEngineKindSetting(*defaults, Kind::streaming);
  EXPECT_EQ(captionEngineKindSetting(*defaults, overrides, std::nullopt), Kind::streaming);
  overrides.set("player.captions.engine", "segments");
  EXPECT_EQ(captionEngineKindSetting(*defaults, overrides, "canary"), Kind::segments);
  overrides.set("player.captions.engine", std::nullopt);
  (void)defaults->set(platform::DefaultsValue("lanes"), "player.captions.engine");
  EXPECT_EQ(captionEngineKindSetting(*defaults, overrides, "canary"), Kind::streaming);
  EXPECT_EQ(captionEngineKindSetting(*defaults, overrides, "release"), Kind::segments);
}

}  // namespace
}  // namespace tamsel::player
