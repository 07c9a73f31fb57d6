// Both recognition roads on the official code's checkpoint of the reference fixtures
// (tools/testing/reference: save_pretrained's folder, seeded random weights, espeak-ng clips, and the
// official processor's prompt ids): the prompts they write against the official processor's, and the
// streaming road's committed text against the whole-clip road's greedy text. $TAMSEL_REFERENCE_FIXTURES
// names another folder of the same form (scripts/reference real: the published 0.6B shapes).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>

#include <nlohmann/json.hpp>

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

constexpr int32_t kAudioPad = 151676;
const std::vector<std::string> kClips{"weather", "meeting", "short", "long"};
// The first step's logits in bfloat16 against the official code's, relative to the largest
// (engine/model/tests/reference_agreement_test.cpp), here between two roads of ours.
constexpr double kLogitBound = 0.05;

class ReferenceRoads : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    scratch_ = new platform::testing::TempFolder("reference-roads");
    const auto vocab = testing::qwen3Vocabulary(scratch_->path());
    if (!vocab) return;
    const char* other = std::getenv("TAMSEL_REFERENCE_FIXTURES");
    folder_ = new fs::path(other && *other ? fs::path(other) : fs::path(platform::testing::sourcePath("tools/testing/reference")));
    const fs::path single = *folder_ / "checkpoint" / "single";
    auto model = loadCheckpoint(fs::exists(single) ? single : *folder_ / "checkpoint" / "sharded", RingLayout::standard);
    if (!model) throw std::runtime_error(model.error().description());
    ::testing::internal::CaptureStderr();
    auto service = InferenceService::make({model->decoder, model->encoder}, {.vocab = *vocab / "vocab.json"},
                                          platform::Clock::monotonic());
    ::testing::internal::GetCapturedStderr();
    if (!service) throw std::runtime_error(description(service.error()));
    service_ = service->release();
    service_->makeTracker = [] { return testing::alwaysVoicedTracker(); };
    auto offline = OfflineASR::make(model->decoder, model->encoder, std::nullopt, std::nullopt, *vocab / "vocab.json");
    if (!offline) throw std::runtime_error(description(offline.error()));
    offline_ = new std::shared_ptr<OfflineASR>(*offline);
  }
  static void TearDownTestSuite() {
    delete offline_;
    delete service_;
    delete folder_;
    delete scratch_;
  }
  void SetUp() override {
    if (!service_) GTEST_SKIP() << "the Qwen3 tokenizer data is not installed (scripts/setup installs it)";
  }

  static std::vector<float> clip(const std::string& name) {
    const auto audio = loadWAV(*folder_ / "clips" / (name + ".wav"));
    if (!audio) throw std::runtime_error(audio.error().description());
    return audio->samples;
  }
  // The streaming lane's prompt around `rows` audio rows: prefix, audio, bridge, task prefix.
  static std::vector<int32_t> streamingPrompt(std::optional<ASRLanguage> language, int64_t rows) {
    const auto id = service_->createSession(std::nullopt, std::nullopt, language);
    EXPECT_TRUE(id);
    if (!id) return {};
    const DecoderLane& lane = service_->streamingSession(*id)->lane0();
    std::vector<int32_t> ids = lane.prefixIDs;
    ids.insert(ids.end(), size_t(rows), kAudioPad);
    ids.insert(ids.end(), lane.bridgeIDs.begin(), lane.bridgeIDs.end());
    ids.insert(ids.end(), lane.taskPrefixIDs.begin(), lane.taskPrefixIDs.end());
    service_->remove(*id);
    return ids;
  }
  static std::vector<int32_t> wholeClipPrompt(PromptStyle style, std::optional<CaptionLanguage> language, int64_t rows) {
    (*offline_)->prompt = style;
    const auto layout = (*offline_)->promptLayout(language);
    EXPECT_TRUE(layout);
    if (!layout) return {};
    std::vector<int32_t> ids = layout->first;
    ids.insert(ids.end(), size_t(rows), kAudioPad);
    ids.insert(ids.end(), layout->second.begin(), layout->second.end());
    return ids;
  }

  static inline platform::testing::TempFolder* scratch_ = nullptr;
  static inline fs::path* folder_ = nullptr;
  static inline InferenceService* service_ = nullptr;
  static inline std::shared_ptr<OfflineASR>* offline_ = nullptr;
};

// The official processor's ids (tools/reference/fixtures.py: qwen-asr's processor expanding the audio
// placeholder and transformers' tokenizer) against the ids each road writes around its audio rows, whose
// count is the whole-clip encoder's for the clip. The texts: without a system turn as the official vLLM
// backend lays the prompt out (the streaming road's, and the whole-clip road's noSystem style); with an
// empty system turn, the whole-clip road's default, laid out as the chat format has it (the published
// chat template is not available to check that layout against).
TEST_F(ReferenceRoads, ThePromptsAreTheOfficialProcessors) {
  if (!fs::exists(*folder_ / (kClips.front() + ".float32.json"))) GTEST_SKIP() << "no official outputs in " << *folder_;
  for (const auto& name : kClips) {
    SCOPED_TRACE(name);
    std::ifstream in(*folder_ / (name + ".float32.json"));
    const auto official = nlohmann::json::parse(in);
    const int64_t rows = official["audio_rows"].get<int64_t>();
    ASRWork work;
    EXPECT_EQ((*offline_)->encode(clip(name), work)->rows.shape(0), rows) << "the whole-clip road's audio rows";
    const auto ids = [&](const char* group, const char* prompt) {
      return official[group][prompt].get<std::vector<int32_t>>();
    };
    const auto english = ASRLanguage::fromName("English");
    ASSERT_TRUE(english);
    EXPECT_EQ(streamingPrompt(std::nullopt, rows), ids("layouts", "bare"));
    EXPECT_EQ(streamingPrompt(english, rows), ids("layouts", "bare-language"));
    EXPECT_EQ(wholeClipPrompt(PromptStyle::noSystem, std::nullopt, rows), ids("layouts", "bare"));
    EXPECT_EQ(wholeClipPrompt(PromptStyle::noSystem, CaptionLanguage::english(), rows), ids("layouts", "bare-language"));
    EXPECT_EQ(wholeClipPrompt(PromptStyle::official, std::nullopt, rows), ids("prompt_ids", "plain"));
    EXPECT_EQ(wholeClipPrompt(PromptStyle::official, CaptionLanguage::english(), rows), ids("prompt_ids", "language"));
  }
}

// Seeded random weights make a model whose greedy choice depends little on the audio: the official code
// itself writes one or two tokens over and over (the fixtures' "greedy"), and so do both of our roads; at
// the 1.7B's widths the texts vary. The whole-clip road stops on such a repeating tail after a few tokens,
// while the streaming road writes on to its runaway cap, so the two are not compared as texts: each token
// the streaming road commits is checked against the whole-clip road's choice after the same tokens (one
// forced pass over the committed text), as far as the ring's text window (RingLayout::standard's 45
// slots) still holds every earlier token; past it the window slides and the streaming road decides on its
// latest tokens, by design another computation (at the 1.7B's widths its tokens 73-79 of a 5 s clip are
// ones the whole-clip road puts 1.1-1.4 below its top). The token must be that choice, except where the
// whole-clip road's top two are closer than the bfloat16 logits' bound (both run in bfloat16 on different
// kernels: ring cache, batched pulses, chunked audio rows), where its logit must lie within the bound of
// the top. A choice barely moves on these weights (the same token wins at every position), so the
// streaming road's own logit of each row its pulses decide (its decision trace) must also lie within that
// bound of the whole-clip road's. So no token is lost or doubled at a pulse's or a chunk's seam, and none
// decided on less audio stands unmended by the finish.
// The prompt: the streaming road always writes the prompt without a system turn, so the whole-clip road
// is asked in that layout. The 4-5 s clips are cut at one and two seconds too (one and two of the
// encoder's chunks, where a chunk seam ends the audio); the clip under a second is one part-chunk. The
// clip over eight seconds is left out: its rows outnumber the ring's audio slots (104). Each is fed in
// 100 ms appends and in one. The language is forced on both roads.
TEST_F(ReferenceRoads, TheStreamingRoadCommitsWhatWholeClipGreedyWrites) {
  (*offline_)->prompt = PromptStyle::noSystem;
  const RingLayout& ring = RingLayout::standard;
  for (const auto& name : kClips) {
    // A clip whose rows outnumber the ring's audio slots is decoded by the streaming road over its latest
    // rows, by design another computation than the whole-clip road's.
    std::ifstream in(*folder_ / (name + ".float32.json"));
    if (in && nlohmann::json::parse(in)["audio_rows"].get<int64_t>() > ring.audioSlots) continue;
    const auto audio = clip(name);
    // The short clip whole only.
    std::vector<size_t> cuts{audio.size()};
    if (name == "weather" || name == "meeting") cuts.insert(cuts.begin(), {size_t(16000), size_t(32000)});
    for (const size_t cut : cuts) {
      const std::vector<float> samples(audio.begin(), audio.begin() + std::ptrdiff_t(cut));
      ASRWork work;
      const ASRDecodeRequest request{(*offline_)->encode(samples, work), CaptionLanguage::english(), 60};
      const auto whole = (*offline_)->decode({request}, nullptr, work);
      ASSERT_TRUE(whole);
      const std::vector<int32_t> greedy = (*whole)[0].tokens;
      ASSERT_FALSE(greedy.empty());
      for (const size_t append : {size_t(1600), samples.size()}) {
        SCOPED_TRACE(name + ", " + std::to_string(samples.size()) + " samples in appends of " + std::to_string(append));
        const auto id = service_->createSession(std::nullopt, std::nullopt, ASRLanguage::fromName("English"));
        ASSERT_TRUE(id);
        // Every row the streaming road decides, with its best logit: the last for each index is the one
        // that stands.
        std::map<int64_t, PulseLoop::Decision> decided;
        service_->streamingSession(*id)->pulseLoop().decisionTrace = [&](const std::vector<PulseLoop::Decision>& rows) {
          for (const auto& row : rows) decided[row.index] = row;
        };
        for (size_t at = 0; at < samples.size(); at += append)
          ASSERT_TRUE(service_->append(*id, std::span(samples).subspan(at, std::min(append, samples.size() - at)), 16000));
        ASSERT_TRUE(service_->finish(*id));
        const std::vector<int32_t> committed = service_->streamingSession(*id)->pulseLoop().committedTokens();
        service_->remove(*id);
        ASSERT_FALSE(committed.empty());
        const auto forced = (*offline_)->forcedLogits(request, committed, nullptr);
        ASSERT_TRUE(forced);
        ASSERT_EQ(forced->shape(0), int(committed.size()));
        // Per row: the whole-clip road's choice, its logit, and its logit of the committed token.
        const mx::array logits = mx::astype(*forced, mx::float32);
        const mx::array best = mx::astype(mx::argmax(logits, 1, true), mx::int32);
        const mx::array taken(committed.data(), {int(committed.size()), 1}, mx::int32);
        const auto choices = mx::reshape(best, {-1}).to_vector<int32_t>();
        const auto tops = mx::reshape(mx::take_along_axis(logits, best, 1), {-1}).to_vector<float>();
        const auto ofCommitted = mx::reshape(mx::take_along_axis(logits, taken, 1), {-1}).to_vector<float>();
        size_t same = 0, traced = 0;
        double widest = 0, logitError = 0;
        // Up to the token whose earlier tokens the ring's text window still holds all of; after it the
        // window slides and the streaming road decides on the latest textSlots tokens, by design.
        const size_t compared = std::min(committed.size(), size_t(ring.textSlots) + 1);
        for (size_t t = 0; t < compared; ++t) {
          const double top = tops[t], behind = top - ofCommitted[t];
          same += choices[t] == committed[t];
          widest = std::max(widest, behind);
          EXPECT_LE(behind, kLogitBound * std::abs(top))
              << "token " << t << ": streaming " << committed[t] << ", whole-clip " << choices[t];
          // The streaming road's own logit of the token it decided there, against the whole-clip road's.
          const auto d = decided.find(int64_t(t));
          if (d == decided.end() || d->second.top1 != committed[t]) continue;
          ++traced;
          const double error = std::abs(double(d->second.logit1) - ofCommitted[t]) / std::abs(top);
          logitError = std::max(logitError, error);
          EXPECT_LT(error, kLogitBound) << "token " << t << "'s logit: streaming " << d->second.logit1 << ", whole-clip "
                                        << ofCommitted[t];
        }
        // The rows the pulses decide (the commit path's own proposals are not traced): at least the first ones.
        EXPECT_GT(traced, 0u) << "no decided row of the streaming road was traced";
        std::printf("%s %zu samples, appends of %zu: streaming %zu tokens, the whole-clip road's choice at %zu of the "
                    "first %zu "
                    "(the others within %.3g of its top), the logits of %zu within %.3g; its own greedy text %zu tokens\n",
                    name.c_str(), samples.size(), append, committed.size(), same, compared, widest, traced, logitError,
                    greedy.size());
      }
    }
  }
}

}  // namespace
}  // namespace tamsel::engine
