// Weight fingerprints (stable across loads, changed by one weight, the hash against a Python form of it)
// and the golden replay of decoder forwards captured from a dictation on tiny towers: the replay
// reproduces every capture bit for bit, and each way a capture can differ or be malformed is an error.
#include "engine/streaming/golden_decoder_replay.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "engine/streaming/tests/tiny_service.h"
#include "engine/streaming/weight_fingerprints.h"
#include "mx/io/safetensors.h"
#include "platform/testing/build_paths.h"
#include "platform/testing/temp_folder.h"

namespace tamsel::engine {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> lines(const std::string& command) {
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[256];
    while (const size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    ::pclose(pipe);
  }
  std::vector<std::string> result;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) result.push_back(line);
  return result;
}

std::vector<uint8_t> bytesOf(const mx::array& array) {
  const mx::array c = mx::contiguous(array);
  const auto* data = static_cast<const uint8_t*>(c.raw_data());
  return {data, data + c.nbytes()};
}

std::string hex(uint64_t value) {
  char text[17];
  std::snprintf(text, sizeof text, "%llx", static_cast<unsigned long long>(value));
  return text;
}

TEST(WeightFingerprintsTest, StableAcrossLoadsAndChangedByOneWeight) {
  platform::testing::TempFolder folder("weight-fingerprints");
  auto first = testing::tinyPackService(folder.path() / "pack");
  ::testing::internal::CaptureStderr();
  auto second = InferenceService::load({.pack = folder.path() / "pack"}, platform::Clock::monotonic());
  ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(second.has_value());

  const std::vector<WeightFingerprint> prints = first->weightFingerprints();
  ASSERT_FALSE(prints.empty());
  EXPECT_EQ((*second)->weightFingerprints(), prints);
  EXPECT_EQ(first->weightFingerprints(), prints);
  EXPECT_TRUE(std::ranges::is_sorted(prints, {}, &WeightFingerprint::path));
  EXPECT_TRUE(prints.front().path.starts_with("decoder.")) << prints.front().path;
  EXPECT_TRUE(prints.back().path.starts_with("encoder.")) << prints.back().path;
  EXPECT_EQ(prints.size(),
            first->decoder->flattened_parameters().size() + first->encoder->flattened_parameters().size());

  // One element of the final norm changed: only its fingerprint moves.
  const mx::array norm = (*second)->decoder->finalNorm()->weight();
  mx::array bumped = mx::add(norm, mx::astype(mx::equal(mx::arange(norm.shape(0)), mx::array(0)), norm.dtype()));
  (*second)->decoder->update(mx::nn::ParameterList{{"norm.weight", bumped}}, mx::nn::Verify::noUnusedKeys);
  const std::vector<WeightFingerprint> changed = (*second)->weightFingerprints();
  ASSERT_EQ(changed.size(), prints.size());
  for (size_t i = 0; i < prints.size(); ++i) {
    EXPECT_EQ(changed[i].path, prints[i].path);
    EXPECT_EQ(changed[i].hash != prints[i].hash, prints[i].path == "decoder.norm.weight") << prints[i].path;
  }

  // The hash against Python's, on the norm's bytes and on them with a 5-byte tail.
  std::vector<uint8_t> bytes = bytesOf(norm);
  const fs::path whole = folder.path() / "whole.bin", tailed = folder.path() / "tailed.bin";
  std::ofstream(whole, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  const uint64_t wholeHash = weightHash(bytes);
  for (uint8_t b : {1, 2, 3, 250, 255}) bytes.push_back(b);
  std::ofstream(tailed, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  const auto python =
      lines(std::string(TAMSEL_PYTHON) + " " + platform::testing::sourcePath("engine/streaming/tests/weight_hash_reference.py") + " '" +
            whole.string() + "' '" + tailed.string() + "'");
  ASSERT_EQ(python.size(), 2u);
  EXPECT_EQ(python[0], hex(wholeHash));
  EXPECT_EQ(python[1], hex(weightHash(bytes)));
  const auto normPrint = std::ranges::find(prints, std::string("decoder.norm.weight"), &WeightFingerprint::path);
  ASSERT_NE(normPrint, prints.end());
  EXPECT_EQ(normPrint->hash, wholeHash);
  EXPECT_EQ(weightHash({}), 0xcbf29ce484222325ull);
}

class GoldenReplayTest : public testing::TinyServiceSuite {
 protected:
  void TearDown() override {
    service_->setGoldenRecorder(nullptr);
    TinyServiceSuite::TearDown();
  }

  // The decoder files of one captured dictation: prompt, audio, bridge and task prefill, and text steps.
  std::vector<fs::path> captureDictation(const fs::path& dir) {
    auto recorder = RewindGoldenRecorder::make(dir).value();
    service_->setGoldenRecorder(recorder);
    RewindDecodePolicy policy = RewindDecodePolicy::rewindDefault();
    policy.textSlots = GoldenDecoderReplay::layout.textSlots;
    const auto id =
        service_->createPrimedSession({.decodePolicy = policy, .language = ASRLanguage::fromName("English")});
    EXPECT_TRUE(id.has_value());
    if (!id) return {};
    EXPECT_EQ(service_->streamingSession(*id)->lane0().cache->layout(), GoldenDecoderReplay::layout);
    std::vector<float> audio(8000);
    uint32_t state = 7;
    for (float& x : audio) x = float(int32_t(state = state * 1664525u + 1013904223u)) * 0x1p-32f;
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(service_->append(*id, audio, 16000).has_value());
    EXPECT_TRUE(service_->finish(*id).has_value());
    service_->remove(*id);
    service_->setGoldenRecorder(nullptr);
    EXPECT_TRUE(recorder->check().has_value());
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(dir))
      if (entry.path().filename().string().starts_with("decoder-")) files.push_back(entry.path());
    std::ranges::sort(files);
    return files;
  }

  static std::unordered_map<std::string, mx::array> arraysOf(const fs::path& file) {
    return mx::load_safetensors(file.string(), mx::Device{mx::Device::cpu}).first;
  }
};

TEST_F(GoldenReplayTest, ReplaysEveryCapturedForwardBitForBit) {
  platform::testing::TempFolder folder("golden-replay");
  const std::vector<fs::path> files = captureDictation(folder.path());
  std::set<std::string> regions;
  for (const fs::path& file : files) regions.insert(file.stem().string().substr(28));
  EXPECT_TRUE(regions.contains("prefix") && regions.contains("audio") && regions.contains("text-one"))
      << ::testing::PrintToString(regions);

  for (const fs::path& file : files) {
    SCOPED_TRACE(file.filename().string());
    auto replay = GoldenDecoderReplay::load(service_->decoder, file);
    ASSERT_TRUE(replay.has_value()) << replay.error().description();
    const auto golden = arraysOf(file);
    const auto hidden = replay->replay(nullptr);
    ASSERT_TRUE(hidden.has_value()) << hidden.error().description();
    EXPECT_TRUE(mx::array_equal(*hidden, golden.at("expected_hidden")).item<bool>());

    // Traced: the decoder's stages and the last logits are recorded, and the trace is taken off again.
    auto trace = std::make_shared<RewindDecoderTrace>();
    const auto traced = replay->replay(trace);
    ASSERT_TRUE(traced.has_value()) << traced.error().description();
    EXPECT_EQ(service_->decoder->rewindTrace, nullptr);
    for (const char* name : {"layer.00.input", "layer.00.k_rope", "layer.00.output", "final_norm", "last_logits"})
      EXPECT_TRUE(trace->arrays.contains(name)) << name;
    EXPECT_TRUE(mx::array_equal(trace->arrays.at("last_logits"), golden.at("expected_last_logits")).item<bool>());
  }

  // A decoder whose final norm changed no longer reproduces a capture: the keys still match, the rows not.
  const mx::array norm = service_->decoder->finalNorm()->weight();
  service_->decoder->update(mx::nn::ParameterList{{"norm.weight", mx::multiply(norm, mx::array(2.0f))}},
                            mx::nn::Verify::noUnusedKeys);
  const auto changed = GoldenDecoderReplay::load(service_->decoder, files.back())->replay(nullptr);
  service_->decoder->update(mx::nn::ParameterList{{"norm.weight", norm}}, mx::nn::Verify::noUnusedKeys);
  ASSERT_FALSE(changed.has_value());
  EXPECT_EQ(changed.error().code, 9);
  EXPECT_TRUE(changed.error().description().starts_with("Baseline replay expected_hidden residual "))
      << changed.error().description();
}

TEST_F(GoldenReplayTest, DifferingOrMalformedCapturesAreRefused) {
  platform::testing::TempFolder folder("golden-refusals");
  const std::vector<fs::path> files = captureDictation(folder.path());
  const auto textStep =
      std::ranges::find_if(files, [](const fs::path& f) { return f.string().ends_with("text-one.safetensors"); });
  ASSERT_NE(textStep, files.end());
  const auto golden = arraysOf(*textStep);
  const std::string name = textStep->filename().string();

  // One element changed at index 0 of the named arrays.
  auto bumped = [&](std::initializer_list<const char*> names) {
    auto arrays = golden;
    for (const char* n : names) {
      const mx::array& a = arrays.at(n);
      const mx::array first =
          mx::reshape(mx::astype(mx::equal(mx::arange(int32_t(a.size())), mx::array(0)), a.dtype()), a.shape());
      arrays.insert_or_assign(n, mx::add(a, first));
    }
    return arrays;
  };
  auto without = [&](const char* n) {
    auto arrays = golden;
    arrays.erase(n);
    return arrays;
  };
  auto with = [&](const char* n, mx::array value) {
    auto arrays = golden;
    arrays.insert_or_assign(n, std::move(value));
    return arrays;
  };
  const std::vector<int32_t> map = golden.at("log_map").to_vector<int32_t>();
  const int32_t dead = int32_t(std::ranges::find(map, -1) - map.begin());
  ASSERT_LT(size_t(dead), map.size());
  const int32_t slot = golden.at("write_slots").to_vector<int32_t>().front();

  // A residual is named by its shortest text; the arg-max is a whole number, so its residual is exact.
  struct Case {
    const char* what;
    std::unordered_map<std::string, mx::array> arrays;
    bool traced;
    int code;
    std::string description;
    bool whole = true;  // the description is all of it, not its start
  };
  const std::vector<Case> cases{
      {"two arrays differ: the first in name order is named", bumped({"expected_last_logits", "expected_last_argmax"}),
       false, 9, "Baseline replay expected_last_argmax residual 1.0"},
      {"keys before hidden rows", bumped({"expected_hidden", "after_values_0"}), false, 9,
       "Baseline replay after_values_0 residual ", false},
      {"traced", bumped({"expected_last_argmax"}), true, 9, "Traced replay expected_last_argmax residual 1.0"},
      {"argmax of another type", with("expected_last_argmax", mx::astype(golden.at("expected_last_argmax"), mx::int32)),
       false, 8, "Trace replay expected_last_argmax shape/dtype mismatch"},
      {"missing before state", without("before_values_0"), false, 5, name + " missing before_values_0"},
      {"before state of another shape", with("before_keys_0", mx::zeros({1, 2, 162, 16}, mx::bfloat16)), false, 8,
       "Trace replay before_keys_0 shape/dtype mismatch"},
      {"integer input rows", with("input_embeds", mx::astype(golden.at("input_embeds"), mx::int32)), false, 6,
       "Invalid single-lane decoder trace input/slots"},
      {"missing expectation", without("after_keys_0"), false, 5, name + " missing after_keys_0"},
      {"another ring", with("log_map", mx::zeros({167}, mx::int32)), false, 7,
       "Captured ring layout differs from the app"},
      {"a dead slot", with("write_slots", mx::array({dead}, {1}, mx::int32)), false, 6,
       "Invalid single-lane decoder trace input/slots"},
      {"a slot past the ring", with("write_slots", mx::array({162}, {1}, mx::int32)), false, 6,
       "Invalid single-lane decoder trace input/slots"},
      {"rows and slots disagree", with("write_slots", mx::array({slot, slot}, {2}, mx::int32)), false, 6,
       "Invalid single-lane decoder trace input/slots"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const GoldenDecoderReplay replay(service_->decoder, c.arrays, name);
    const auto result = replay.replay(c.traced ? std::make_shared<RewindDecoderTrace>() : nullptr);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().code, c.code);
    if (c.whole)
      EXPECT_EQ(result.error().description(), c.description);
    else
      EXPECT_TRUE(result.error().description().starts_with(c.description)) << result.error().description();
    EXPECT_EQ(service_->decoder->rewindTrace, nullptr);
  }
  EXPECT_FALSE(GoldenDecoderReplay::load(service_->decoder, folder.path() / "absent.safetensors").has_value());
}

// The layer trace of one capture: refused without the compiled MLPs and over any existing entry, else
// saved with the schema's metadata, every stage, the capture's own arrays and both logits.
TEST_F(GoldenReplayTest, TracesOneCapturedForwardIntoANewFile) {
  platform::testing::TempFolder folder("golden-trace");
  const std::vector<fs::path> files = captureDictation(folder.path());
  const auto textStep =
      std::ranges::find_if(files, [](const fs::path& f) { return f.string().ends_with("text-one.safetensors"); });
  ASSERT_NE(textStep, files.end());
  const fs::path output = folder.path() / "trace.safetensors";

  const bool compiled = service_->decoder->compiledMLPEnabled();
  service_->disableCompiledMLP();
  auto refused = service_->traceGoldenDecoderVector(*textStep, output);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code, 3);
  EXPECT_FALSE(fs::exists(output));

  service_->decoder->enableCompiledMLP();
  const auto count = service_->traceGoldenDecoderVector(*textStep, output);
  ASSERT_TRUE(count.has_value()) << count.error().description();
  const auto [arrays, metadata] = mx::load_safetensors(output.string(), mx::Device{mx::Device::cpu});
  // 17 stages of the one layer, final_norm, logits, last_logits and the capture's five arrays.
  EXPECT_EQ(*count, 25);
  EXPECT_EQ(int64_t(arrays.size()), *count);
  for (std::string_view stage : RewindDecoderTrace::layerStages)
    EXPECT_TRUE(arrays.contains(RewindDecoderTrace::layerKey(0, stage))) << stage;
  const auto golden = arraysOf(*textStep);
  for (const char* name : {"input_embeds", "write_slots", "log_map", "live_slots", "causal_mask"})
    EXPECT_TRUE(mx::array_equal(arrays.at(name), golden.at(name)).item<bool>()) << name;
  EXPECT_TRUE(mx::array_equal(arrays.at("last_logits"), golden.at("expected_last_logits")).item<bool>());
  EXPECT_EQ(arrays.at("logits").shape(), (mx::Shape{1, 1, 151936}));
  EXPECT_EQ(metadata.at("schema"), "tamsel-rewind-decoder-layer-trace-v1");
  EXPECT_EQ(metadata.at("source_capture"), textStep->filename().string());
  EXPECT_EQ(metadata.at("baseline_and_trace_exact"), "true");
  EXPECT_EQ(service_->decoder->rewindTrace, nullptr);

  // An existing file, and a link to nowhere, are never written over or through.
  const auto again = service_->traceGoldenDecoderVector(*textStep, output);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().code, 4);
  EXPECT_EQ(again.error().description(), "Refusing to replace existing trace " + output.string());
  const fs::path link = folder.path() / "link.safetensors", target = folder.path() / "elsewhere.safetensors";
  fs::create_symlink(target, link);
  const auto linked = service_->traceGoldenDecoderVector(*textStep, link);
  if (!compiled) service_->disableCompiledMLP();
  ASSERT_FALSE(linked.has_value());
  EXPECT_EQ(linked.error().code, 4);
  EXPECT_FALSE(fs::exists(target));
}

}  // namespace
}  // namespace tamsel::engine
