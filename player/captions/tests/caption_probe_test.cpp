// CaptionProbe over the fixture audio with a scripted provider: the lines of segments, cues, words
// and translations, and a stream that is not audio failing before the provider is asked.
#include "platform/testing/build_paths.h"
#include "player/captions/caption_probe.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/async/main_queue.h"
#include "platform/async/task.h"

namespace tamsel::player {
namespace {

using platform::async::Async;

struct FixedEngine final : engine::CaptionEngine {
  std::vector<engine::CaptionedSegment> segments;
  std::vector<std::pair<int64_t, int64_t>> asked;
  platform::async::AsyncStream<engine::CaptionedSegment> captions(std::shared_ptr<const engine::PCMSource> source,
                                                                  int64_t from, std::optional<int64_t> to) override {
    asked.emplace_back(from, *to);
    EXPECT_GT(source->count(), 0);
    auto [stream, writer] = platform::async::AsyncStream<engine::CaptionedSegment>::make();
    for (const auto& segment : segments) writer.yield(segment);
    writer.finish();
    return std::move(stream);
  }
};

struct FixedProvider final : CaptionProvider {
  std::shared_ptr<FixedEngine> made = std::make_shared<FixedEngine>();
  int asked = 0;
  std::vector<engine::CaptionLanguage> lastTargets;
  std::string preparing() const override { return "ready"; }
  using CaptionProvider::engine;
  Async<CaptionEngineResult> engine(std::optional<engine::CaptionLanguage>, std::vector<engine::CaptionLanguage> targets,
                                    engine::CaptionEngineKind) override {
    ++asked;
    lastTargets = targets;
    co_return made;
  }
};

std::shared_ptr<ByteSource> gapTitle() {
  auto source = FileByteSource::open(std::filesystem::path(platform::testing::buildPath(TAMSEL_CAPTIONS_FIXTURES)) / "gap.mkv");
  EXPECT_TRUE(source.has_value());
  return std::make_shared<FileByteSource>(std::move(*source));
}

std::expected<std::vector<std::string>, CaptionProbeError> probe(FixedProvider& provider, int stream,
                                                                 std::optional<engine::CaptionLanguage> target,
                                                                 engine::CaptionEngineKind kind) {
  platform::MainQueue queue;
  platform::async::MainActor main{queue};
  auto task = platform::async::spawn(main.executor(), [&]() -> Async<std::expected<std::vector<std::string>, CaptionProbeError>> {
    std::optional<engine::CaptionLanguage> none;
    auto result = co_await CaptionProbe::run(gapTitle(), stream, none, target, 1.0, 2.5, provider, kind);
    co_await main.enter();
    co_return result;
  });
  EXPECT_TRUE(main.runUntil([&] { return task.isFinished(); }));
  return task.wait();
}

TEST(CaptionProbe, PrintsSegmentsCuesWordsAndRoutes) {
  FixedProvider provider;
  engine::CaptionedSegment first;
  first.source.range = {16000, 40000};
  first.source.language = engine::CaptionLanguage{"English"};
  first.source.text = "Hello there.";
  first.sourceCues = {engine::Cue{1.0, 2.5, {"Hello", "there."},
                                  std::vector<std::vector<engine::TimedWord>>{{{"Hello", 1.0, 1.4, false}},
                                                                              {{"there.", 1.5, 2.5, false}}}}};
  first.translations = {
      engine::CaptionTrack{{"French"}, {engine::Cue{1.0, 2.5, {"Bonjour."}, std::nullopt}}, std::nullopt,
                           engine::TranslationRoute{engine::CaptionLanguage{"English"}, {"French"}, std::nullopt,
                                                    "official"}},
      engine::CaptionTrack{{"German"}, {engine::Cue{1.0, 2.0, {"Hallo"}, std::nullopt}}, std::nullopt, std::nullopt}};
  engine::CaptionedSegment second;
  second.source.range = {40000, 48000};
  second.source.text = "hm";
  second.sourceCues = {engine::Cue{2.5, 3.0, {"hm"}, std::nullopt}};
  provider.made->segments = {first, second};

  const auto result = probe(provider, 0, engine::CaptionLanguage{"French"}, engine::CaptionEngineKind::streaming);
  ASSERT_TRUE(result.has_value()) << result.error().description();
  EXPECT_EQ(*result, (std::vector<std::string>{
                         "SEG[streaming] 1.00-2.50 English: Hello there.",
                         "  SRC 1.00-2.50 Hello / there. | Hello@1.00-1.40 there.@1.50-2.50",
                         "  TR[English→French base official] 1.00-2.50 Bonjour. | no words",
                         "  TR[no route] 1.00-2.00 Hallo | no words",
                         "SEG[streaming] 2.50-3.00 -: hm",
                         "  SRC 2.50-3.00 hm | no words",
                     }));
  EXPECT_EQ(provider.made->asked, (std::vector<std::pair<int64_t, int64_t>>{{16000, 56000}}));
  EXPECT_EQ(provider.lastTargets, std::vector<engine::CaptionLanguage>{{"French"}});

  const auto plain = probe(provider, 0, std::nullopt, engine::CaptionEngineKind::segments);
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(plain->front(), "SEG[segments] 1.00-2.50 English: Hello there.");
  EXPECT_TRUE(provider.lastTargets.empty());
}

TEST(CaptionProbe, AStreamThatIsNotAudioFailsBeforeTheProviderIsAsked) {
  FixedProvider provider;
  const auto result = probe(provider, 1, std::nullopt, engine::CaptionEngineKind::segments);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().description().rfind("no stream: audio 1 in ", 0), 0u) << result.error().description();
  EXPECT_EQ(provider.asked, 0);
}

}  // namespace
}  // namespace tamsel::player
