// The golden-vector tooling on tiny towers: a dictation over an espeak-ng phrase recorded with the real
// recorder, every decoder capture replayed and verified bit for bit, the layer trace of one capture
// checked stage by stage against torch, its MLP stages exported, the rotary calibration and the weights.
#include "tools/engine_check/checks/golden_vectors.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

#include "tools/engine_check/checks/rewind_golden_state.h"
#include "engine/streaming/golden_decoder_replay.h"
#include "engine/streaming/tests/tiny_service.h"
#include "mx/io/safetensors.h"
#include "platform/testing/build_paths.h"
#include "platform/testing/temp_folder.h"

namespace tamsel::engine {
namespace {

namespace fs = std::filesystem;

using Arrays = std::unordered_map<std::string, mx::array>;

Arrays arraysOf(const fs::path& file) { return mx::load_safetensors(file.string(), mx::Device{mx::Device::cpu}).first; }

std::vector<std::string> filesIn(const fs::path& folder, std::string_view prefix) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    if (entry.path().filename().string().starts_with(prefix)) names.push_back(entry.path().filename().string());
  std::ranges::sort(names);
  return names;
}

class GoldenVectorsTest : public testing::TinyServiceSuite {
 protected:
  static void SetUpTestSuite() {
    TinyServiceSuite::SetUpTestSuite();
    captures_ = new fs::path(folder_->path() / "captures");
    recordDictation(*captures_);
  }
  static void TearDownTestSuite() {
    delete captures_;
    TinyServiceSuite::TearDownTestSuite();
  }

  // One dictation of a spoken phrase on the replay's ring, recorded; its state is kept before it closes.
  static void recordDictation(const fs::path& dir) {
    auto recorder = RewindGoldenRecorder::make(dir).value();
    service_->setGoldenRecorder(recorder);
    // Encoder passes are captured under the baseline policy only.
    const EncoderStreamPolicy policyBefore = service_->rewindEncoderPolicy;
    service_->rewindEncoderPolicy = EncoderStreamPolicy::rewindBaseline();
    RewindDecodePolicy policy = RewindDecodePolicy::rewindDefault();
    policy.textSlots = GoldenDecoderReplay::layout.textSlots;
    const auto id =
        service_->createPrimedSession({.decodePolicy = policy, .language = ASRLanguage::fromName("English")}).value();
    const std::vector<float> phrase = testing::spokenPhrase(folder_->path(), "seven golden vectors");
    for (size_t at = 0; at < phrase.size(); at += 4000)
      ASSERT_TRUE(service_->append(id, std::span(phrase).subspan(at, std::min<size_t>(4000, phrase.size() - at)), 16000)
                      .has_value());
    ASSERT_TRUE(service_->finish(id).has_value());
    state_ = new RewindGoldenState(goldenState(*service_, id).value());
    service_->remove(id);
    service_->setGoldenRecorder(nullptr);
    service_->rewindEncoderPolicy = policyBefore;
    ASSERT_TRUE(recorder->check().has_value()) << recorder->check().error().description();
  }

  static fs::path textCapture() {
    const auto names = filesIn(*captures_, "decoder-");
    const auto found = std::ranges::find_if(names, [](const std::string& n) { return n.ends_with("text-one.safetensors"); });
    EXPECT_NE(found, names.end());
    return *captures_ / *found;
  }

  static inline fs::path* captures_ = nullptr;
  static inline RewindGoldenState* state_ = nullptr;
};

TEST_F(GoldenVectorsTest, RecordedCapturesVerifyBitForBit) {
  const auto decoders = filesIn(*captures_, "decoder-");
  EXPECT_GE(decoders.size(), 3u);
  EXPECT_FALSE(filesIn(*captures_, "encoder-0000").empty());
  EXPECT_FALSE(filesIn(*captures_, "pulse-").empty());
  EXPECT_EQ(filesIn(*captures_, "frontend"), std::vector<std::string>{"frontend.safetensors"});
  const auto verified = verifyGoldenDecoderVectors(*service_, *captures_);
  ASSERT_TRUE(verified.has_value()) << verified.error().description();
  EXPECT_EQ(*verified, int64_t(decoders.size()));

  // The state's cursors are the session's: tokens written as pulses committed them.
  const auto pulses = filesIn(*captures_, "pulse-");
  const auto lastPulse = arraysOf(*captures_ / pulses.back());
  EXPECT_EQ(lastPulse.at("pulse").to_vector<int32_t>()[0], std::stoi(pulses.back().substr(6, 4)));
  EXPECT_EQ(state_->vadState, "active");
  EXPECT_GT(state_->melEncoded, 0);
  EXPECT_EQ(RewindGoldenState::decode(state_->json()).value(), *state_);

  // Non-decoder files only, or nothing: 0.
  platform::testing::TempFolder other("golden-others");
  EXPECT_EQ(verifyGoldenDecoderVectors(*service_, other.path()).value(), 0);
  fs::copy_file(*captures_ / "frontend.safetensors", other.path() / "frontend.safetensors");
  std::ofstream(other.path() / "decoder-notes.txt") << "not a capture";
  EXPECT_EQ(verifyGoldenDecoderVectors(*service_, other.path()).value(), 0);

  // One byte of one after-state flipped (the lowest bit of its first element: one step of its type): that
  // capture fails, named with the step as residual. A clean copy sorts first and passes.
  const fs::path capture = textCapture();
  Arrays arrays = arraysOf(capture);
  const mx::array keys = mx::contiguous(arrays.at("after_keys_0"));
  auto* bytes = new std::vector<uint8_t>(static_cast<const uint8_t*>(keys.raw_data()),
                                         static_cast<const uint8_t*>(keys.raw_data()) + keys.nbytes());
  (*bytes)[0] ^= 1;
  const mx::array flipped(bytes->data(), keys.shape(), keys.dtype(),
                          [bytes](void*) { delete bytes; });
  const float step = std::abs(mx::astype(flipped, mx::float32).to_vector<float>()[0] -
                              mx::astype(keys, mx::float32).to_vector<float>()[0]);
  ASSERT_GT(step, 0.0f);
  arrays.insert_or_assign("after_keys_0", flipped);
  fs::copy_file(capture, other.path() / "decoder-0000-copy.safetensors");
  mx::save_safetensors((other.path() / capture.filename()).string(), arrays);
  const auto failed = verifyGoldenDecoderVectors(*service_, other.path());
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().domain, "RewindGoldenReplay");
  EXPECT_EQ(failed.error().code, 1);
  EXPECT_EQ(failed.error().description(), capture.filename().string() + ": after_keys_0 residual " +
                                              GoldenDecoderReplay::floatText(step));
}

// The weights exported, one capture traced and checked stage by stage against torch, and the trace's MLP
// stages exported and compared; each refusal by its code.
TEST_F(GoldenVectorsTest, TraceMatchesTorchAndFeedsTheMLPExport) {
  platform::testing::TempFolder folder("golden-trace");
  const fs::path weights = folder.path() / "weights";
  ASSERT_TRUE(exportGoldenWeights(*service_, weights).has_value());
  ASSERT_TRUE(exportGoldenWeights(*service_, weights).has_value());  // written over
  const Arrays decoder = arraysOf(weights / "decoder.safetensors");
  size_t research = 0;
  for (const auto& [path, value] : service_->decoder->flattened_parameters()) {
    if (path.starts_with("research_adapters.")) {
      ++research;
      EXPECT_FALSE(decoder.contains(path)) << path;
    } else {
      EXPECT_TRUE(decoder.contains(path)) << path;
    }
  }
  EXPECT_GT(research, 0u);
  EXPECT_EQ(arraysOf(weights / "encoder.safetensors").size(), service_->encoder->flattened_parameters().size());

  const bool compiled = service_->decoder->compiledMLPEnabled();
  service_->decoder->enableCompiledMLP();
  const fs::path capture = textCapture(), trace = folder.path() / "trace.safetensors";
  ASSERT_TRUE(service_->traceGoldenDecoderVector(capture, trace).has_value());
  const Qwen3DecoderConfig& c = service_->decoder->config;
  const std::string command = std::string(TAMSEL_PYTHON) + " " + platform::testing::sourcePath("tools/engine_check/checks/tests/trace_reference.py") + " '" +
                              (weights / "decoder.safetensors").string() + "' '" + capture.string() + "' '" +
                              trace.string() + "' " + std::to_string(c.nHeads) + " " + std::to_string(c.nKVHeads) + " " +
                              std::to_string(c.rmsNormEps) + " " + std::to_string(c.ropeTheta);
  EXPECT_EQ(std::system(command.c_str()), 0) << command;

  // A trace short of one stage is refused by name, and nothing is written.
  const auto [traced, traceMetadata] = mx::load_safetensors(trace.string(), mx::Device{mx::Device::cpu});
  RewindDecoderTrace partial;
  for (const auto& [name, value] : traced)
    if (name != "layer.00.k_rope") partial.record(name, value);
  const auto refused = partial.save(folder.path() / "partial.safetensors", capture.filename().string(), c.nLayers);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code, 1);
  EXPECT_EQ(refused.error().description(), "Missing decoder trace stage layer.00.k_rope");
  EXPECT_FALSE(fs::exists(folder.path() / "partial.safetensors"));

  const fs::path stages = folder.path() / "mlp.safetensors";
  const std::vector<int64_t> layer0{0};
  const auto result = exportGoldenMLPStages(*service_, trace, layer0, stages);
  ASSERT_TRUE(result.has_value()) << result.error().description();
  EXPECT_EQ(result->comparisons.size(), 7u);
  EXPECT_TRUE(result->transparent()) << result->json();
  EXPECT_EQ(result->tensors, 18);
  const auto [written, metadata] = mx::load_safetensors(stages.string(), mx::Device{mx::Device::cpu});
  EXPECT_EQ(int64_t(written.size()), result->tensors);
  EXPECT_TRUE(mx::array_equal(written.at("layer.00.captured_down"), traced.at("layer.00.mlp_down")).item<bool>());
  EXPECT_EQ(metadata.at("schema"), "tamsel-rewind-mlp-stage-diagnostic-v1");
  EXPECT_EQ(metadata.at("transparent"), "true");
  EXPECT_EQ(metadata.at("source_trace"), trace.string());

  // A trace that does not claim a verified baseline, and one without the layer's MLP input.
  auto rewritten = [&](const char* file, const char* dropArray, const char* dropKey) {
    Arrays arrays = traced;
    arrays.erase(dropArray);
    auto meta = traceMetadata;
    meta.erase(dropKey);
    mx::save_safetensors((folder.path() / file).string(), arrays, meta);
    return folder.path() / file;
  };
  const fs::path unverified = rewritten("unverified.safetensors", "", "baseline_and_trace_exact");
  const fs::path noInput = rewritten("no-input.safetensors", "layer.00.post_attention_norm", "");
  struct Case {
    std::vector<int64_t> layers;
    fs::path trace, output;
    int code;
  };
  const std::vector<Case> cases{{{}, trace, folder.path() / "a", 1},
                                {{0, 0}, trace, folder.path() / "a", 1},
                                {{c.nLayers}, trace, folder.path() / "a", 1},
                                {{0}, trace, stages, 2},
                                {{0}, unverified, folder.path() / "a", 3},
                                {{0}, noInput, folder.path() / "a", 4}};
  for (const Case& k : cases) {
    const auto failed = exportGoldenMLPStages(*service_, k.trace, k.layers, k.output);
    ASSERT_FALSE(failed.has_value()) << k.code;
    EXPECT_EQ(failed.error().domain, "RewindMLPTrace");
    EXPECT_EQ(failed.error().code, k.code) << failed.error().description();
  }
  EXPECT_EQ(exportGoldenMLPStages(*service_, noInput, layer0, folder.path() / "a").error().description(),
            "Missing or invalid captured MLP operands for layer 0");
  EXPECT_FALSE(fs::exists(folder.path() / "a"));
  service_->decoder->disableCompiledMLP();
  EXPECT_EQ(exportGoldenMLPStages(*service_, trace, layer0, folder.path() / "a").error().code, 1);
  if (compiled) service_->decoder->enableCompiledMLP();
}

TEST_F(GoldenVectorsTest, RoPECalibrationIsWrittenOnce) {
  platform::testing::TempFolder folder("golden-rope");
  const fs::path file = folder.path() / "rope.safetensors";
  ASSERT_TRUE(exportGoldenRoPECalibration(*service_, file).has_value());
  const auto [arrays, metadata] = mx::load_safetensors(file.string(), mx::Device{mx::Device::cpu});
  const int32_t d = int32_t(service_->decoder->config.headDim);
  EXPECT_EQ(arrays.at("rope_f32_basis").shape(), (mx::Shape{1, 1, 163, d}));
  EXPECT_EQ(arrays.at("rope_f32_basis_input").dtype(), mx::float32);
  // Position 162's last pair: cos and sin of 162 · θ^(−(d−2)/d), to float32 rounding of the angle.
  const double angle = 162 * std::pow(1e6, -double(d - 2) / d);
  const std::vector<float> basis = arrays.at("rope_f32_basis").to_vector<float>();
  EXPECT_NEAR(basis[size_t(162 * d + d / 2 - 1)], std::cos(angle), 1e-5);
  EXPECT_NEAR(basis[size_t(162 * d + d - 1)], std::sin(angle), 1e-5);
  EXPECT_EQ(metadata.at("base"), "1000000.0");
  EXPECT_EQ(metadata.at("head_width"), std::to_string(d));
  EXPECT_EQ(metadata.at("positions"), "163");
  EXPECT_EQ(metadata.at("schema"), "tamsel-rewind-rope-calibration-v1");
  const auto again = exportGoldenRoPECalibration(*service_, file);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().code, 10);
  EXPECT_EQ(again.error().description(), "Refusing to replace existing RoPE calibration");
}

}  // namespace
}  // namespace tamsel::engine
