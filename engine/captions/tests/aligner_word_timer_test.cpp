// The forced aligner as a word timer, over tiny random towers of the real layout: words come back one
// per display unit in order, inside the clip and shifted by the offset; a text without aligner words
// runs nothing; the name follows the weights' form.
#include "engine/captions/aligner_word_timer.h"

#include <gtest/gtest.h>

#include <cmath>

#include "engine/captions/cue_builder.h"
#include "engine/log/engine_log.h"
#include "engine/offline/tests/tiny_aligner.h"
#include "platform/testing/temp_folder.h"

namespace tamsel::engine {
namespace {

struct AlignerTimerTest : ::testing::Test {
  void SetUp() override {
    EngineLog::setSink([this](const std::string& line) { lines.push_back(line); });
  }
  void TearDown() override { EngineLog::setSink(nullptr); }

  std::shared_ptr<ForcedAligner> aligner() {
    testing::writeByteTokenizer(folder.path());
    auto tokenizer = ByteLevelBPE::load(folder.path());
    EXPECT_TRUE(tokenizer);
    return std::make_shared<ForcedAligner>(towers.decoder, towers.encoder, towers.head, std::move(*tokenizer),
                                           mx::float32);
  }

  testing::TinyAlignerPresetsScope presets;
  platform::testing::TempFolder folder{"aligner-timer"};
  testing::TinyAlignerTowers towers = testing::tinyAlignerTowers(3);
  std::vector<std::string> lines;
};

TEST_F(AlignerTimerTest, TimesEveryDisplayUnitInsideTheClip) {
  auto shared = aligner();
  AlignerWordTimer timer(shared);
  EXPECT_EQ(timer.name(), "Qwen3-ForcedAligner-0.6B bf16");
  std::vector<float> samples(24000);
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = 0.3f * float(std::sin(double(i) * 0.03));

  const auto words = timer.words("Hello, brave world.", samples, 10);
  ASSERT_EQ(words.size(), 3u) << (lines.empty() ? "" : lines[0]);
  const auto units = CueBuilder::units("Hello, brave world.");
  for (std::size_t k = 0; k < words.size(); ++k) {
    EXPECT_EQ(words[k].text, units[k].text);
    EXPECT_GE(words[k].start, 10.0);
    EXPECT_GE(words[k].end, words[k].start);  // raised to the start on the equal-count path
    EXPECT_LE(words[k].end, 10.0 + 400.0);    // the head's last step
    if (k > 0) {
      EXPECT_GE(words[k].start, words[k - 1].start);  // stamps are repaired non-decreasing
    }
  }
  EXPECT_TRUE(lines.empty());

  // No aligner words: nothing runs and nothing is timed.
  EXPECT_TRUE(timer.words("\u2014 ...", samples, 10).empty());

  // A pack's aligner says so; its weights' form reads as for any other.
  ASSERT_TRUE(shared->exportPack(folder.path() / "pack", folder.path()));
  auto packed = ForcedAligner::pack(folder.path() / "pack");
  ASSERT_TRUE(packed);
  EXPECT_EQ(AlignerWordTimer(*packed).name(), "Qwen3-ForcedAligner-0.6B bf16 (pack)");

  shared->quantize(4, 32);
  EXPECT_EQ(timer.name(), "Qwen3-ForcedAligner-0.6B 4-bit");
}

}  // namespace
}  // namespace tamsel::engine
