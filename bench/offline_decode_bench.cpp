// The offline recogniser's batch decode at the 0.6B and 1.7B decoder shapes (random weights quantized
// to 8 bits in groups of 64, bfloat16 elsewhere): prefill rows per second and milliseconds per decode
// step for 1, 4 and 8 lanes of 10 s clips (130 encoder rows each, the official prompt around them).
// Each run is one prefill and 16 greedy steps of every lane; the counters come from ASRWork.
// The 1.7B decoder needs about 10 GB while it is built: select the 0.6B runs alone with
// --benchmark_filter=0_6B on a small machine.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/compute_setup.h"
#include "engine/offline/offline_asr.h"
#include "platform/testing/temp_folder.h"

namespace tamsel::engine {
namespace {

constexpr int kClipRows = 130;  // 10 s: ten chunks of 13 rows
constexpr int64_t kSteps = 16;

std::shared_ptr<OfflineASR> recogniser(const Qwen3DecoderConfig& config) {
  static std::map<int64_t, std::shared_ptr<OfflineASR>> built;
  if (const auto found = built.find(config.hiddenSize); found != built.end()) return found->second;
  built.clear();  // one shape resident at a time
  auto decoder = std::make_shared<Qwen3Decoder>(config);
  mx::nn::ParameterList params;
  uint64_t seed = 1;
  for (const auto& [path, value] : decoder->flattened_parameters())
    params.push_back({path, mx::astype(mx::random::normal(value.shape(), mx::float32, 0.0f, 0.02f, mx::random::key(seed++)),
                                       mx::bfloat16)});
  decoder->update(params);
  mx::nn::quantize(*decoder, mx::nn::QuantizationSpec{64, 8, "affine"});
  auto encoder = std::make_shared<Qwen3AudioEncoder>(AudioEncoderConfig{128, 64, 4, 1, 128, 16, config.hiddenSize, 50, 800});
  static platform::testing::TempFolder folder("offline-decode-bench");
  std::ofstream(folder.path() / "vocab.json") << R"({"ĠEnglish": 6364})";
  auto made = OfflineASR::make(decoder, encoder, DecoderQuantization::shipping, std::nullopt, folder.path() / "vocab.json");
  if (!made) throw std::runtime_error(description(made.error()));
  return built[config.hiddenSize] = *made;
}

void BM_offlineDecode(benchmark::State& state, const Qwen3DecoderConfig& config) {
  const auto asr = recogniser(config);
  const int lanes = int(state.range(0));
  std::vector<Prompt> prompts;
  for (int lane = 0; lane < lanes; ++lane) {
    const mx::array rows = mx::astype(
        mx::random::normal({kClipRows, int(config.hiddenSize)}, mx::float32, 0, 1, mx::random::key(uint64_t(100 + lane))),
        mx::bfloat16);
    prompts.push_back(asr->speechPrompt(std::make_shared<const EncodedAudio>(EncodedAudio{rows, 10.0}), {}));
  }
  const std::vector<int64_t> caps(static_cast<size_t>(lanes), kSteps);
  const std::vector<std::shared_ptr<const DecoderAdapter>> adapters(static_cast<size_t>(lanes));
  ASRWork total;
  for (auto _ : state) {
    ASRWork work;
    asr->generateCapturing(prompts, caps, adapters, work);
    total += work;
  }
  state.counters["prefill_rows_per_s"] = double(total.prefillRows) / total.prefillSeconds;
  state.counters["ms_per_step"] = 1000.0 * total.decodeSeconds / double(total.decodeSteps);
  state.counters["steps"] = double(total.decodeSteps) / double(state.iterations());
}

BENCHMARK_CAPTURE(BM_offlineDecode, 0_6B, Qwen3DecoderConfig::qwen3ASR_0_6B)->Arg(1)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_offlineDecode, 1_7B, Qwen3DecoderConfig::qwen3ASR_1_7B)->Arg(1)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tamsel::engine
