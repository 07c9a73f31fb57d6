// The streaming road's committed text against the whole-clip road's greedy text, on the official code's
// checkpoint of the reference fixtures (tools/testing/reference: save_pretrained's folder, seeded random
// weights) and its espeak-ng clips, with the language forced on both roads.
//
// Seeded random weights (normal, std 0.02) make a model whose greedy choice hardly depends on the audio:
// the official code itself writes one token over and over (the fixtures' "greedy"), and so do both of
// our roads. Where the two roads may legitimately part:
// - their lengths: the whole-clip road stops on a repeating tail and trims it, the streaming road stops
//   each pulse at its runaway cap (25 tokens per second of audio), so the runs are compared, not counts;
// - the prompt: the streaming road always writes the prompt without a system turn; the whole-clip road's
//   default is the official layout with an empty system turn, which on these weights chooses another
//   token for some clips. The comparison is made in the streaming road's layout.
// The clips are cut at one and two seconds too (one and two of the encoder's chunks, where a chunk seam
// ends the audio) and fed in 100 ms appends and in one.
#include <gtest/gtest.h>

#include <algorithm>

#include "engine/audio/wav_file.h"
#include "engine/model/model_loading.h"
#include "engine/offline/offline_asr.h"
#include "engine/streaming/inference_service.h"
#include "engine/streaming/tests/tiny_service.h"
#include "platform/testing/build_paths.h"
#include "platform/testing/temp_folder.h"

namespace tamsel::engine {
namespace {

namespace fs = std::filesystem;

// Consecutive repeats folded into one: the runs of the sequence.
std::vector<int32_t> runs(std::vector<int32_t> tokens) {
  tokens.erase(std::ranges::unique(tokens).begin(), tokens.end());
  return tokens;
}

TEST(ReferenceRoads, TheStreamingRoadCommitsWhatWholeClipGreedyWrites) {
  platform::testing::TempFolder scratch("reference-roads");
  const auto vocab = testing::qwen3Vocabulary(scratch.path());
  if (!vocab) GTEST_SKIP() << "the Qwen3 tokenizer data is not installed (scripts/setup installs it)";
  const fs::path folder = platform::testing::sourcePath("tools/testing/reference");
  auto model = loadCheckpoint(folder / "checkpoint" / "single", RingLayout::standard);
  ASSERT_TRUE(model) << model.error().description();
  ::testing::internal::CaptureStderr();
  auto service = InferenceService::make({model->decoder, model->encoder}, {.vocab = *vocab / "vocab.json"},
                                        platform::Clock::monotonic());
  ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(service) << description(service.error());
  (*service)->makeTracker = [] { return testing::alwaysVoicedTracker(); };
  auto offline = OfflineASR::make(model->decoder, model->encoder, std::nullopt, std::nullopt, *vocab / "vocab.json");
  ASSERT_TRUE(offline) << description(offline.error());
  (*offline)->prompt = PromptStyle::noSystem;

  for (const char* clip : {"weather", "meeting"}) {
    const auto audio = loadWAV(folder / "clips" / (std::string(clip) + ".wav"));
    ASSERT_TRUE(audio) << audio.error().description();
    for (const size_t cut : {size_t(16000), size_t(32000), audio->samples.size()}) {
      const std::vector<float> samples(audio->samples.begin(), audio->samples.begin() + std::min(cut, audio->samples.size()));
      ASRWork work;
      const auto whole = (*offline)->decode({ASRDecodeRequest{(*offline)->encode(samples, work), CaptionLanguage::english(), 60}},
                                            nullptr, work);
      ASSERT_TRUE(whole);
      const std::vector<int32_t> greedy = (*whole)[0].tokens;
      ASSERT_FALSE(greedy.empty());
      for (const size_t append : {size_t(1600), samples.size()}) {
        SCOPED_TRACE(std::string(clip) + ", " + std::to_string(samples.size()) + " samples in appends of " + std::to_string(append));
        const auto id = (*service)->createSession(std::nullopt, std::nullopt, ASRLanguage::fromName("English"));
        ASSERT_TRUE(id);
        for (size_t at = 0; at < samples.size(); at += append)
          ASSERT_TRUE((*service)->append(*id, std::span(samples).subspan(at, std::min(append, samples.size() - at)), 16000));
        ASSERT_TRUE((*service)->finish(*id));
        const std::vector<int32_t> committed = (*service)->streamingSession(*id)->pulseLoop().committedTokens();
        (*service)->remove(*id);
        EXPECT_EQ(runs(committed), runs(greedy));
        // Neither road stops before the other has written its first run.
        EXPECT_GE(committed.size(), runs(greedy).size());
      }
    }
  }
}

}  // namespace
}  // namespace tamsel::engine
