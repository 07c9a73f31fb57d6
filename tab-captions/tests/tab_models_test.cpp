#include <fstream>

#include <gtest/gtest.h>

#include "platform/testing/run_command.h"
#include "platform/testing/temp_folder.h"
#include "tab-captions/tab_models.h"
#include "tab-captions/tab_translation_assets.h"

namespace tamsel::tab_captions {
namespace {

using engine::ASRLanguage;
using engine::CaptionLanguage;
using platform::testing::runCommand;

void write(const std::filesystem::path& file, std::string_view text) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

// sox writes the WAVE files, so the reader is checked against another writer.
void writeWAV(const std::filesystem::path& file, double seconds) {
  std::filesystem::create_directories(file.parent_path());
  runCommand("sox -n -r 16000 -c 1 -b 16 '" + file.string() + "' synth " + std::to_string(seconds) + " sine 440");
}

std::size_t samplesOf(const engine::LivePrimer& primer) {
  if (auto* speech = std::get_if<engine::LivePrimer::Speech>(&primer.value)) return speech->samples.size();
  return std::get<engine::LivePrimer::Turn>(primer.value).audio.size();
}

TEST(TabTranslationAssets, LoadsPrimersPreferringTheExactPairsTurn) {
  platform::testing::TempFolder root("tab-assets");
  writeWAV(root.path() / "english" / "primer-speech.wav", 0.5);
  writeWAV(root.path() / "french-english" / "primer-turn.wav", 0.25);
  write(root.path() / "french-english" / "primer-turn.txt", "Bonjour.\n");
  writeWAV(root.path() / "german-english" / "primer-turn.wav", 0.25);  // no text: skipped
  write(root.path() / "english-english" / "primer-turn.wav", "not a wave file");  // never read
  write(root.path() / "english-english" / "primer-turn.txt", "never read");

  auto assets = TabTranslationAssets::load(root.path(), 2);
  ASSERT_TRUE(assets.has_value()) << assets.error();
  EXPECT_EQ(assets->turns.size(), 1u);
  EXPECT_EQ(assets->speech.size(), 1u);
  EXPECT_TRUE(assets->adapters.empty());
  EXPECT_EQ(assets->dockNats, 0.0f);
  ASSERT_TRUE(assets->drift.has_value());
  EXPECT_EQ(assets->drift->minLetters, 16);

  auto turn = assets->primer(ASRLanguage::french, ASRLanguage::english);
  ASSERT_TRUE(turn.has_value());
  const auto& pair = std::get<engine::LivePrimer::Turn>(turn->value);
  EXPECT_EQ(pair.text, "Bonjour.\n");  // kept as written, line break included
  EXPECT_EQ(pair.audio.size(), 4000u);
  for (std::optional<ASRLanguage> source : {std::optional(ASRLanguage(ASRLanguage::german)), std::optional<ASRLanguage>()}) {
    auto speech = assets->primer(source, ASRLanguage::english);
    ASSERT_TRUE(speech.has_value());
    EXPECT_EQ(samplesOf(*speech), 8000u);
  }
  EXPECT_FALSE(assets->primer(ASRLanguage::english, ASRLanguage::french).has_value());

  // A lane without a source is primed with the target's speech and judges no source language.
  auto config = liveTranslatorConfig(*assets, std::nullopt, ASRLanguage::english, engine::EncoderStreamPolicy::rewindDefault());
  EXPECT_FALSE(config.source.has_value());
  ASSERT_TRUE(config.bootstrap.has_value());
  EXPECT_EQ(samplesOf(*config.bootstrap), 8000u);
  auto french = liveTranslatorConfig(*assets, ASRLanguage::french, ASRLanguage::english,
                                     engine::EncoderStreamPolicy::rewindDefault());
  EXPECT_EQ(french.source, CaptionLanguage::parsing("French"));
  EXPECT_EQ(french.sourceWindow, 300);
}

TEST(TabTranslationAssets, AnEmptyOrMissingRootGivesDefaultsAndABadFileFailsTheLoad) {
  platform::testing::TempFolder root("tab-assets");
  for (auto folder : {root.path(), root.path() / "missing"}) {
    auto assets = TabTranslationAssets::load(folder, 2);
    ASSERT_TRUE(assets.has_value());
    EXPECT_TRUE(assets->turns.empty() && assets->speech.empty() && assets->adapters.empty());
  }
  write(root.path() / "japanese" / "primer-speech.wav", "RIFF but no wave");
  auto broken = TabTranslationAssets::load(root.path(), 2);
  ASSERT_FALSE(broken.has_value());
  EXPECT_NE(broken.error().find("japanese/primer-speech.wav"), std::string::npos) << broken.error();

  std::filesystem::remove_all(root.path() / "japanese");
  writeWAV(root.path() / "french-english" / "primer-turn.wav", 0.1);
  write(root.path() / "french-english" / "primer-turn.txt", "caf\xC3");
  auto notText = TabTranslationAssets::load(root.path(), 2);
  ASSERT_FALSE(notText.has_value());
  EXPECT_NE(notText.error().find("not UTF-8"), std::string::npos) << notText.error();
}

struct CountingTranslator final : engine::Translator {
  std::string name() const override { return "counting"; }
  std::expected<std::vector<engine::TranslationOutput>, engine::CaptionError> translate(
      const std::vector<engine::TranslationUnit>&, const CaptionLanguage&,
      const std::vector<engine::TranslationContext>&, engine::TranslationWork&) override {
    return std::vector<engine::TranslationOutput>{};
  }
};

TEST(TabModels, LanesPulseAndCaptionerSettings) {
  TabLiveFactory live = [](auto, const auto&) -> std::expected<std::shared_ptr<TabLiveSession>, std::string> {
    return std::unexpected("unused");
  };
  TabTranslationFactory translation = [](auto, auto, const auto&) -> std::expected<std::shared_ptr<TabTranslationLane>, std::string> {
    return std::unexpected("unused");
  };
  int translators = 0;
  std::vector<engine::MediaCaptionerConfig> made;
  auto makeTranslator = [&](std::shared_ptr<engine::OfflineASR>) {
    ++translators;
    return std::make_shared<CountingTranslator>();
  };
  auto makeCaptioner = [&](auto, auto, std::shared_ptr<engine::Translator> translator,
                           const engine::MediaCaptionerConfig& config) -> std::shared_ptr<engine::CaptionEngine> {
    made.push_back(config);
    EXPECT_EQ(translator != nullptr, !config.targets.empty());
    return nullptr;
  };
  engine::MediaCaptionerConfig base;
  base.align = true;
  base.batchSize = 1;
  auto policy = [](std::optional<int64_t> pulse) {
    auto p = engine::EncoderStreamPolicy::rewindDefault();
    p.pulseFrames = pulse;
    return p;
  };

  struct Case {
    bool live, translation, segments;
    std::optional<int64_t> pulse;
    std::vector<TabLane> lanes;
    double seconds;
  };
  for (const Case& c : std::vector<Case>{{false, false, false, std::nullopt, {}, 1.0},
                                         {true, false, false, 32, {TabLane::live}, 0.32},
                                         {true, true, true, 99, {TabLane::live, TabLane::segments, TabLane::translation}, 0.99},
                                         {false, true, true, 1, {TabLane::segments, TabLane::translation}, 0.01}}) {
    TabModels models(c.live ? live : TabLiveFactory{}, c.translation ? translation : TabTranslationFactory{}, nullptr,
                     nullptr, base, makeTranslator, policy(c.pulse), "Qwen3-ASR-1.7B",
                     c.segments ? TabModels::MakeCaptioner(makeCaptioner) : TabModels::MakeCaptioner{});
    EXPECT_EQ(models.available(), c.lanes);
    EXPECT_DOUBLE_EQ(models.pulseSeconds(), c.seconds);
    if (!c.segments) {
      EXPECT_EQ(models.captioner(std::nullopt, CaptionLanguage::english()), nullptr);
    }
  }

  TabModels models({}, {}, nullptr, nullptr, base, makeTranslator, policy(32), "m", makeCaptioner);
  models.captioner(CaptionLanguage::parsing("fr"), std::nullopt);
  EXPECT_EQ(translators, 0);
  models.captioner(std::nullopt, CaptionLanguage::english());
  EXPECT_EQ(translators, 1);
  ASSERT_EQ(made.size(), 2u);
  EXPECT_EQ(made[0].sourceLanguage, CaptionLanguage::parsing("French"));
  EXPECT_TRUE(made[0].targets.empty());
  EXPECT_FALSE(made[0].align);  // no word timer, whatever the base said
  EXPECT_EQ(made[1].targets, std::vector{CaptionLanguage::english()});
  EXPECT_EQ(made[1].batchSize, 1);
}

TEST(InferenceServiceLiveSession, AResolverThatFailsOpensNothingAndIsAskedAgain) {
  int asked = 0;
  auto factory = InferenceServiceLiveSession::factory(
      [&]() -> std::expected<std::shared_ptr<engine::InferenceService>, std::string> {
        ++asked;
        return std::unexpected("speech model not loaded");
      });
  for (int call = 1; call <= 2; ++call) {
    auto session = factory(std::nullopt, engine::EncoderStreamPolicy::rewindDefault());
    ASSERT_FALSE(session.has_value());
    EXPECT_EQ(session.error(), "speech model not loaded");
    EXPECT_EQ(asked, call);
  }
}

}  // namespace
}  // namespace tamsel::tab_captions
