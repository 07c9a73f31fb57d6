// One draft of depth 4 from one position at the 0.6B decoder's width (1024), with an inner width of
// 1024 and a vocabulary of 4096 ids, bfloat16 weights: a dense head over a dense embedding, a dense
// head over the 8-bit embedding of a shipping decoder (its table is the dequantized lookup), and an
// 8-bit head over that embedding (its table is the embedding's quantized rows). Prints µs per draft.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/compute_setup.h"
#include "engine/decoder/draft_head.h"
#include "engine/decoder/qwen3_decoder.h"

namespace tamsel::engine {
namespace {

// The decoder's embedding is cut to 16384 rows: a draft reads one row per guess, so its size does not
// change the time, only the set-up's.
constexpr int width = 1024, inner = 1024, vocabCount = 4096, tokens = 16384;

mx::array weights(mx::Shape shape, uint64_t seed, float scale) {
  return mx::astype(mx::random::normal(shape, mx::float32, 0.0f, scale, mx::random::key(seed)), mx::bfloat16);
}

void BM_draft(benchmark::State& state, bool quantizedEmbedding, std::optional<int> bits) {
  Qwen3DecoderConfig config = Qwen3DecoderConfig::qwen3ASR_0_6B;
  config.nLayers = 0;  // only the embedding takes part
  config.vocabSize = tokens;
  Qwen3Decoder decoder(config);
  decoder.update({{"embed_tokens.weight", weights({tokens, width}, 1, 0.03f)}}, mx::nn::Verify::noUnusedKeys);
  if (quantizedEmbedding) mx::nn::quantize(decoder, mx::nn::QuantizationSpec{64, 8, "affine"});

  std::vector<int32_t> ids;
  for (int i = 0; i < vocabCount; ++i) ids.push_back(static_cast<int32_t>((37LL * i) % tokens));
  std::unordered_map<std::string, mx::array> arrays{
      {"fc1.weight", weights({inner, 2 * width}, 2, 0.02f)},
      {"fc2.weight", weights({width, inner}, 3, 0.03f)},
      {"norm.weight", mx::astype(mx::ones({width}), mx::bfloat16)},
      {"vocab", mx::array(ids.begin(), {vocabCount}, mx::int32)}};
  auto head = DraftHead::make(arrays, "bench", bits);
  if (!head) {
    state.SkipWithError(head.error().description().c_str());
    return;
  }
  const mx::array hidden = weights({1, width}, 4, 1.0f);
  const mx::array token = mx::array({17}, {1}, mx::int32);
  (void)(*head)->draft(hidden, token, decoder, 4);  // builds the table
  for (auto _ : state) benchmark::DoNotOptimize((*head)->draft(hidden, token, decoder, 4));
}

}  // namespace
}  // namespace tamsel::engine

int main(int argc, char** argv) {
  using namespace tamsel;
  tamsel::bench::printComputeSetup();
  benchmark::RegisterBenchmark("dense head, dense embedding", engine::BM_draft, false, std::nullopt)
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("dense head, 8-bit embedding", engine::BM_draft, true, std::nullopt)
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("8-bit head, 8-bit embedding", engine::BM_draft, true, 8)->Unit(benchmark::kMicrosecond);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}
