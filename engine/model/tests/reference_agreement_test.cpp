// The engine against the official Qwen3-ASR code (qwen-asr's model classes and the feature extractor of
// transformers), on the fixtures tools/reference/fixtures.py wrote with it: checkpoints that
// save_pretrained wrote (seeded random weights; tied in one file and in shards with their index, an
// untied configuration with a head of its own, and the published repositories' form, a tied head beside
// the embedding), espeak-ng clips (two of 4-5 s, one under a second, one over eight seconds: two of the
// audio tower's attention windows), and the official code's log-mel features, audio-tower rows, first-step
// logits and 20 greedy tokens per prompt, computed with the weights in bfloat16 and in float32; and
// the same of transformers 5's own class on the folder its save_pretrained wrote from those weights (the
// native form: tools/reference/native_fixtures.py). The tree's fixtures are the small configuration;
// $TAMSEL_REFERENCE_FIXTURES names another folder of the same form (scripts/reference ci: made fresh at
// the small shapes; scripts/reference real: the published 0.6B shapes).
//
// Each stage is compared on the official previous stage's output where the stage has one input (features
// → rows), and along the engine's own chain where it is the end to end result (rows → logits → tokens).
// Errors are relative: the largest difference over the largest official magnitude of the stage. The
// bounds and where they come from are beside each check.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/audio/mel_frontend.h"
#include "engine/audio/wav_file.h"
#include "engine/model/model_loading.h"
#include "platform/testing/build_paths.h"
#include "platform/testing/float_file.h"

namespace tamsel::engine {
namespace {

namespace fs = std::filesystem;

fs::path fixtures() {
  const char* other = std::getenv("TAMSEL_REFERENCE_FIXTURES");
  return other && *other ? fs::path(other) : fs::path(platform::testing::sourcePath("tools/testing/reference"));
}

nlohmann::json readJSON(const fs::path& path) {
  std::ifstream in(path);
  return nlohmann::json::parse(in);
}

// (max |a − b|, that over max |b|).
struct Difference {
  double largest, relative;
};
Difference difference(const std::vector<float>& got, const std::vector<float>& want) {
  EXPECT_EQ(got.size(), want.size());
  double worst = 0, scale = 0;
  for (size_t i = 0; i < std::min(got.size(), want.size()); ++i) {
    worst = std::max(worst, std::abs(double(got[i]) - want[i]));
    scale = std::max(scale, std::abs(double(want[i])));
  }
  return {worst, scale > 0 ? worst / scale : worst};
}
double relativeError(const std::vector<float>& got, const std::vector<float>& want) { return difference(got, want).relative; }

std::vector<float> floats(const mx::array& a) { return mx::astype(a, mx::float32).to_vector<float>(); }

void convert(mx::nn::Module& module, mx::Dtype dtype) {
  mx::nn::ParameterList converted;
  for (auto& [name, value] : module.flattened_parameters()) converted.emplace_back(name, mx::astype(value, dtype));
  module.update(converted, mx::nn::Verify::noUnusedKeys);
}

// The bounds of one precision: about three to five times the largest error measured (given after each).
// bfloat16: 8 significant bits, a relative rounding of 2^-9 ≈ 0.002 per value, carried through the
// towers' sums and norms. float32: the same weights (bfloat16 values) computed in float32 on both sides,
// each model loaded as its road loads the checkpoint: the two differ by float32 rounding in their
// summation orders, a few units of 2^-24 carried through the layers.
struct Bounds {
  double rows;    // audio-tower rows against the official rows, from the official features
  double logits;  // the first step's largest logits, along the engine's own chain
};
// Measured on the tree's small shapes, then on the 0.6B's and the 1.7B's widths with 6 layers a side
// (scripts/reference real and real-1.7b, which computes float32 only):
const Bounds bfloat16Bounds{0.04, 0.05};   // rows 0.006, 0.013, -; logits 0.007, 0.016, -
const Bounds float32Bounds{5e-6, 5e-6};    // rows 5.1e-7, 1e-6, 1.2e-6; logits 4.3e-7, 9e-7, 1.2e-6

struct Precision {
  const char* name;
  mx::Dtype dtype;
  Bounds bounds;
};

// A checkpoint's form: its folder under checkpoint/, the part its outputs' file names carry, its clips, and
// the clips where it is held to the official code's outputs in place of its own class's (the native
// class's on a clip under one chunk, which that class computes otherwise).
struct Form {
  const char* layout;
  const char* kind;
  std::vector<std::string> clips;
  std::vector<std::string> officialClips = {};
};
void PrintTo(const Form& form, std::ostream* out) { *out << form.layout; }
const std::vector<std::string> allClips{"weather", "meeting", "short", "long"};

class ReferenceAgreement : public ::testing::TestWithParam<Form> {};

TEST_P(ReferenceAgreement, TheEngineComputesWhatTheOfficialCodeComputes) {
  const Form& form = GetParam();
  const fs::path folder = fixtures();
  const bool tree = folder == fs::path(platform::testing::sourcePath("tools/testing/reference"));
  const fs::path checkpoint = folder / "checkpoint" / form.layout;
  // Another folder may hold some forms (the real shapes' are large); the tree's hold all.
  if (!tree && !fs::exists(checkpoint)) GTEST_SKIP() << "no " << checkpoint;
  ASSERT_TRUE(fs::is_directory(checkpoint)) << checkpoint;
  const std::string kind = form.kind;
  const std::vector<std::string>& clips = form.clips;
  for (const Precision precision : {Precision{"bfloat16", mx::bfloat16, bfloat16Bounds},
                                    Precision{"float32", mx::float32, float32Bounds}}) {
    // Another folder may hold one precision's outputs (bfloat16 on the CPU is slow at the real shapes).
    if (!tree && !fs::exists(folder / (clips.front() + "." + kind + precision.name + ".json"))) continue;
    // save_pretrained's folder, unchanged, shaped by its config.json.
    auto model = loadCheckpoint(checkpoint, RingLayout::standard);
    ASSERT_TRUE(model) << model.error().description();
    if (precision.dtype != mx::bfloat16) {
      convert(*model->decoder, precision.dtype);
      convert(*model->encoder, precision.dtype);
    }
    Qwen3Decoder& decoder = *model->decoder;
    const auto vocab = decoder.config.vocabSize;
    std::vector<std::pair<std::string, std::string>> runs;  // (clip, the part of its outputs' file name)
    for (const auto& clip : clips) runs.emplace_back(clip, kind);
    for (const auto& clip : form.officialClips) runs.emplace_back(clip, "");
    for (const auto& [clip, outputs] : runs) {
      SCOPED_TRACE(std::string(form.layout) + " " + precision.name + " " + clip);
      const auto official = readJSON(folder / (clip + "." + outputs + precision.name + ".json"));
      // The form's own class's outputs where the official code's are the reference.
      const fs::path ownFile = folder / (clip + "." + kind + precision.name + ".json");
      const auto own = outputs != kind && fs::exists(ownFile) ? readJSON(ownFile) : nlohmann::json();
      const int frames = official["frames"].get<int>();
      const auto audio = loadWAV(folder / "clips" / (clip + ".wav"));
      ASSERT_TRUE(audio) << audio.error().description();

      // Features: the official extractor's (torch.stft, the Slaney bank in float32) against the front
      // end's (float32 DFT products with the same bank). Both power spectra carry a rounding error near
      // 2^-24 of the frame's energy, which the logarithm makes large in the weakest bands (down to the
      // floor, 8 decades below the clip's peak): measured 0.0022 of the largest value.
      const auto wantFeatures = platform::testing::readFloats(folder / (clip + ".features.f32"));
      const mx::array features = MelFrontend().computeMel(audio->samples, /*dropTrailingFrame=*/true);
      ASSERT_EQ(features.shape(), (mx::Shape{1, 128, frames}));
      const double featureError = relativeError(floats(features), wantFeatures);
      EXPECT_LT(featureError, 0.006) << "log-mel features";

      // Audio-tower rows from the official features.
      const mx::array officialFeatures(wantFeatures.data(), {1, 128, frames}, mx::float32);
      const mx::array rows = (*model->encoder)(officialFeatures);
      const int audioRows = official["audio_rows"].get<int>();
      ASSERT_EQ(rows.shape(), (mx::Shape{1, audioRows, int(decoder.config.hiddenSize)}));
      std::vector<float> wantRows;
      for (const auto& row : official["rows"]) for (const auto& v : row) wantRows.push_back(v.get<float>());
      const double rowError = relativeError(floats(rows), wantRows);
      EXPECT_LT(rowError, precision.bounds.rows) << "audio-tower rows";
      for (const auto& [prompt, want] : official["prompts"].items()) {
        SCOPED_TRACE(prompt);

        // The prompt: the official ids, the audio placeholder rows replaced by the tower's.
        std::vector<int32_t> ids = want["ids"].get<std::vector<int32_t>>();
        const auto firstPad = std::ranges::find(ids, 151676) - ids.begin();
        ASSERT_EQ(std::ranges::count(ids, 151676), audioRows);
        const auto embedded = [&](const std::vector<int32_t>& sequence) {
          const mx::array tokens = decoder.embed(mx::array(sequence.data(), {1, int(sequence.size())}, mx::int32));
          const mx::array before = mx::slice(tokens, {0, 0, 0}, {1, int(firstPad), tokens.shape(2)});
          const mx::array after = mx::slice(tokens, {0, int(firstPad) + audioRows, 0}, {1, int(sequence.size()), tokens.shape(2)});
          return mx::concatenate({before, mx::astype(rows, tokens.dtype()), after}, 1);
        };
        const auto lastLogits = [&](const std::vector<int32_t>& sequence) {
          const mx::array hidden = decoder.forwardCausal(embedded(sequence));
          const int n = hidden.shape(1);
          return floats(mx::reshape(decoder.lmHead(mx::slice(hidden, {0, n - 1, 0}, {1, n, hidden.shape(2)})), {-1}));
        };

        // First step: the official top logits (256 of them) against the engine's at the same ids.
        const auto logits = lastLogits(ids);
        ASSERT_EQ(int64_t(logits.size()), vocab);
        const auto topIDs = want["top_ids"].get<std::vector<int>>();
        const auto topLogits = want["top_logits"].get<std::vector<float>>();
        std::vector<float> got;
        for (const int id : topIDs) got.push_back(logits[size_t(id)]);
        const auto [logitLargest, logitError] = difference(got, topLogits);
        EXPECT_LT(logitError, precision.bounds.logits) << "first-step logits";
        if (!own.is_null() && own["prompts"].contains(prompt)) {
          // The native class pads the mel with zeros to a whole chunk (100 frames) before its convolutions;
          // the official code, and so the engine, convolves the clip's frames alone.
          std::vector<float> ownGot;
          const auto ownIDs = own["prompts"][prompt]["top_ids"].get<std::vector<int>>();
          for (const int id : ownIDs) ownGot.push_back(logits[size_t(id)]);
          std::printf("%s %s %s %s (%d frames, under one chunk): the engine follows the official code (logits %.2g); "
                      "the native class, which pads the mel to a whole chunk before its convolutions, differs from it "
                      "by %.2g\n",
                      form.layout, precision.name, clip.c_str(), prompt.c_str(), frames, logitError,
                      relativeError(ownGot, own["prompts"][prompt]["top_logits"].get<std::vector<float>>()));
        }
        const double tolerance = precision.bounds.logits * std::abs(double(topLogits[0]));

        // Greedy, 20 steps, each on the official tokens before it (so that every step is compared, and a
        // fault shows at the step it moves): the step's 16 largest official logits within the logits' bound,
        // and the choice. Where the official top two lie further apart than the logits'
        // bound the engine's choice must be the official one. In float32 every step of these weights is so
        // decided (the bound is a few units of 2^-24 of the top; the fixture is refused otherwise). In
        // bfloat16 random weights leave the top two closer than the bound (8 significant bits: ties are
        // common): there either may win, and the engine's logit of the official choice must lie within
        // the bound of its own top.
        const auto greedy = want["greedy"].get<std::vector<int32_t>>();
        const auto margins = want["margins"].get<std::vector<double>>();
        const auto stepIDs = want["step_ids"].get<std::vector<std::vector<int>>>();
        const auto stepWant = want["step_logits"].get<std::vector<std::vector<float>>>();
        ASSERT_EQ(greedy.size(), 20u);
        ASSERT_EQ(margins.size(), greedy.size());
        ASSERT_EQ(stepIDs.size(), greedy.size());
        ASSERT_EQ(stepWant.size(), greedy.size());
        std::vector<int32_t> sequence = ids;
        int agreed = 0, decided = 0;
        double stepError = 0;
        for (size_t step = 0; step < greedy.size(); ++step) {
          const auto stepLogits = step == 0 ? logits : lastLogits(sequence);
          std::vector<float> stepGot;
          for (const int id : stepIDs[step]) stepGot.push_back(stepLogits[size_t(id)]);
          const double error = relativeError(stepGot, stepWant[step]);
          EXPECT_LT(error, precision.bounds.logits) << "step " << step << "'s largest logits";
          stepError = std::max(stepError, error);
          const int32_t choice = int32_t(std::ranges::max_element(stepLogits) - stepLogits.begin());
          const bool isDecided = margins[step] > tolerance;
          if (precision.dtype == mx::float32) {
            EXPECT_TRUE(isDecided) << "step " << step << ": the fixture's top two lie " << margins[step]
                                   << " apart, within the bound " << tolerance << " (not a decided choice)";
          }
          if (isDecided) {
            ++decided;
            EXPECT_EQ(choice, greedy[step]) << "step " << step << ": the official choice is ahead by " << margins[step];
          } else {
            EXPECT_LE(double(stepLogits[size_t(choice)]) - stepLogits[size_t(greedy[step])], tolerance)
                << "step " << step << ": engine " << choice << ", official " << greedy[step];
          }
          agreed += choice == greedy[step];
          sequence.push_back(greedy[step]);
        }
        std::printf("%s %s %s %s: features %.2g, rows %.2g, logits %.2g (%.2g at most; steps %.2g), greedy %d of %zu "
                    "(%d decided)\n",
                    form.layout, precision.name, clip.c_str(), prompt.c_str(), featureError, rowError, logitError,
                    logitLargest, stepError, agreed, greedy.size(), decided);
      }
    }
  }
}

// The official code's save_pretrained in one file and in shards; untied, a head of its own; the published
// repositories' form, the tied configuration with a head beside the embedding (given values of its own,
// which the official code does not read); the native class's save_pretrained, with the native class's
// outputs, on the first clip and the windowed one, and with the official code's on the clip under one chunk
// (the engine computes the official function there, which the native class does not); and that folder with a head of its own beside the
// tied configuration, which the native class reads as the head.
INSTANTIATE_TEST_SUITE_P(Forms, ReferenceAgreement,
                         ::testing::Values(Form{"single", "", allClips}, Form{"sharded", "", allClips},
                                           Form{"untied", "untied.", {"weather"}},
                                           Form{"published", "published.", {"weather"}},
                                           Form{"native", "native.", {"weather", "long"}, {"short"}},
                                           Form{"native-head", "native-head.", {"weather"}}),
                         [](const ::testing::TestParamInfo<Form>& info) {
                           std::string name = info.param.layout;
                           std::ranges::replace(name, '-', '_');  // a test name's characters
                           return name;
                         });

}  // namespace
}  // namespace tamsel::engine
