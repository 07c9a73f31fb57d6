// One streaming encoder pass under the default dictation policy ("ring:4:1:lazy:b2+1" with a 32-frame
// pulse): the tail pass of the 0.6B encoder (random weights) over a full ring of 2 frozen chunks, with a
// tail of the settling chunk and the newest, partial chunk (band mask 2 behind, 1 ahead). Prints ms and
// GFLOP per pulse, split into the conv front end and the layers, and, on the 1024-wide preset, the
// plain tail against the fused one (the fused kernels need a width that is a multiple of 256), and the
// front end of a pulse under FrontendReuse with reuse on and off; the 0.6B layers alone with bfloat16
// weights (as the streaming service runs them) at 17, 21 and 26 tail rows. Prints the OpenBLAS kernel
// and thread count it ran with.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <vector>

#include "bench/compute_setup.h"
#include "engine/encoder/frontend_reuse.h"
#include "engine/encoder_stream/encoder_fusion.h"
#include "engine/encoder_stream/encoder_kv_ring.h"
#include "engine/encoder_stream/encoder_stream_passes.h"
#include "engine/encoder_stream/encoder_stream_policy.h"
#include "mx/mx.h"

namespace mx = tamsel::mx;
using namespace tamsel::engine;

namespace {

constexpr int kRows = 13;
constexpr int kNewestFrames = 64;  // two pulses of 32 frames into the newest chunk

// Multiply-adds counted twice: the conv front end of `chunks` chunks.
double frontendFlops(const AudioEncoderConfig& c, int chunks) {
  const double h = static_cast<double>(c.dsHiddenSize);
  const double conv1 = 64.0 * 50 * h * 9 * 2, conv2 = 32.0 * 25 * h * h * 9 * 2, conv3 = 16.0 * 13 * h * h * 9 * 2;
  const double out = 13.0 * h * 16 * static_cast<double>(c.dModel) * 2;
  return chunks * (conv1 + conv2 + conv3 + out);
}

// The layers and the output head for `rows` tail rows over `prefix` frozen rows.
double layerFlops(const AudioEncoderConfig& c, double rows, double prefix) {
  const double d = static_cast<double>(c.dModel);
  const double perLayer = rows * (4 * d * d + 2 * d * static_cast<double>(c.ffnDim)) * 2 + 2 * rows * (prefix + rows) * d * 2;
  return static_cast<double>(c.nLayers) * perLayer + rows * (d * d + d * static_cast<double>(c.outputDim)) * 2;
}

struct Pulse {
  // bf16 puts every weight in bfloat16, as packs hold them; newestFrames is the newest chunk's length.
  explicit Pulse(const AudioEncoderConfig& config, bool bf16 = false, int newestFrames = kNewestFrames)
      : encoder(std::make_unique<Qwen3AudioEncoder>(config)), newest(newestFrames) {
    if (bf16) {
      mx::nn::ParameterList params;
      for (const auto& [path, value] : encoder->flattened_parameters()) params.push_back({path, mx::astype(value, mx::bfloat16)});
      encoder->update(params);
    }
    const EncoderStreamPolicy policy = *EncoderStreamPolicy::parse("ring:4:1:lazy:b2+1:p32");
    ring = std::make_unique<EncoderKVRing>(policy.frozenChunks(), config.nLayers, kRows);
    // Chunks 0, 1 frozen by a first pass; the tail is chunk 2 (complete) and chunk 3 (partial).
    const mx::array first = mx::random::uniform(mx::array(-1.0f), mx::array(1.0f), {1, 2, 128, 100}, mx::float32,
                                                mx::random::key(1));
    const std::vector<int64_t> settle{0, 1};
    encodeTailChunks(*encoder, first, std::nullopt, *ring, settle, std::nullopt);
    ring->commit(std::vector<int64_t>{0, 1}, -4.0f, 0);
    tail = mx::random::uniform(mx::array(-1.0f), mx::array(1.0f), {1, 2, 128, 100}, mx::float32, mx::random::key(2));
    tailRows = kRows + AudioEncoderConfig::rowsForFrames(newest);
    frontend = encoder->chunkFrontend(tail, newest).rows;
    std::vector<BandChunk> queries{{2, kRows}, {3, tailRows - kRows}};
    std::vector<BandChunk> keys;
    for (int64_t chunk : ring->keyChunks()) keys.push_back({chunk, kRows});
    keys.insert(keys.end(), queries.begin(), queries.end());
    mask = policy.band->mask(queries, keys);
  }
  mx::array run(const EncoderFusion* fusion = nullptr) const {
    return encodeTailChunks(*encoder, tail, newest, *ring, {}, mask, fusion);
  }
  // The transformer layers alone, over the front end's rows.
  mx::array layers() const {
    return encodeTail(*encoder, frontend, kRows, *ring, {}, mask, nullptr);
  }

  std::unique_ptr<Qwen3AudioEncoder> encoder;
  int newest;
  std::unique_ptr<EncoderKVRing> ring;
  mx::array tail;
  mx::array mask;
  mx::array frontend;  // the tail's front-end rows
  int64_t tailRows = 0;
};

void report(benchmark::State& state, double flops) {
  state.counters["GFLOP/pulse"] = flops / 1e9;
  state.counters["GFLOP/s"] = benchmark::Counter(flops / 1e9, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_TailPulse06B(benchmark::State& state) {
  static const Pulse pulse(AudioEncoderConfig::qwen3ASR_0_6B);
  for (auto _ : state) benchmark::DoNotOptimize(pulse.run());
  const auto& c = pulse.encoder->config;
  report(state, frontendFlops(c, 2) + layerFlops(c, static_cast<double>(pulse.tailRows), 2.0 * kRows));
}

// The layers (and output head) of the 0.6B tail pass with bfloat16 weights, as the streaming service
// runs them, for a newest chunk of 32, 64 and 96 frames (17, 21 and 26 tail rows).
void BM_TailLayers06BBf16(benchmark::State& state) {
  static std::map<int, std::unique_ptr<Pulse>> pulses;
  auto& slot = pulses[int(state.range(0))];
  if (!slot) slot = std::make_unique<Pulse>(AudioEncoderConfig::qwen3ASR_0_6B, true, int(state.range(0)));
  const Pulse& pulse = *slot;
  for (auto _ : state) benchmark::DoNotOptimize(pulse.layers());
  const auto& c = pulse.encoder->config;
  state.counters["rows"] = double(pulse.tailRows);
  report(state, layerFlops(c, static_cast<double>(pulse.tailRows), 2.0 * kRows));
}

void BM_FrontendPulse06B(benchmark::State& state) {
  static const Pulse pulse(AudioEncoderConfig::qwen3ASR_0_6B);
  for (auto _ : state) benchmark::DoNotOptimize(pulse.encoder->chunkFrontend(pulse.tail, kNewestFrames).rows);
  report(state, frontendFlops(pulse.encoder->config, 2));
}

// The front end of a pulse under FrontendReuse: the same two tail chunks with the newest one 32
// frames longer than at the pass before (reuse on), or recomputed column by column (reuse off); the
// second argument 1 puts the conv weights in bfloat16, as packs hold them. Each iteration runs two
// passes, 64 → 96 frames and back, and counts as two pulses.
void BM_FrontendReusePulse06B(benchmark::State& state) {
  static const Pulse pulse(AudioEncoderConfig::qwen3ASR_0_6B);
  static const std::unique_ptr<Qwen3AudioEncoder> bf16 = [] {
    auto encoder = std::make_unique<Qwen3AudioEncoder>(pulse.encoder->config);
    mx::nn::ParameterList params;
    for (const auto& [path, value] : pulse.encoder->flattened_parameters())
      params.push_back({path, path.starts_with("conv2d") ? mx::astype(value, mx::bfloat16) : value});
    encoder->update(params);
    return encoder;
  }();
  const Qwen3AudioEncoder& encoder = state.range(1) != 0 ? *bf16 : *pulse.encoder;
  const auto cut = [](const mx::array& tail, int frames) {
    mx::array mask = mx::astype(mx::less(mx::arange(100), mx::array(frames)), tail.dtype());
    const mx::array older = mx::slice(tail, {0, 0, 0, 0}, {1, 1, 128, 100});
    const mx::array newest = mx::slice(tail, {0, 1, 0, 0}, {1, 2, 128, 100}) * mask;
    return mx::contiguous(mx::concatenate({older, newest}, 1));
  };
  const mx::array shorter = cut(pulse.tail, kNewestFrames), longer = cut(pulse.tail, kNewestFrames + 32);
  FrontendReuse reuse(state.range(0) != 0);
  reuse.run(encoder, shorter, 2, kNewestFrames);
  double computed = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(reuse.run(encoder, longer, 2, kNewestFrames + 32).rows);
    computed += double(reuse.lastCounts().conv[2].computed);
    benchmark::DoNotOptimize(reuse.run(encoder, shorter, 2, kNewestFrames).rows);
  }
  state.SetItemsProcessed(2 * state.iterations());
  state.counters["rows computed/pulse"] = computed / double(state.iterations());
}

const Pulse& wide() {
  static const Pulse pulse(AudioEncoderConfig::qwen3ASR);
  return pulse;
}

void BM_TailPulse1024Plain(benchmark::State& state) {
  const Pulse& pulse = wide();
  pulse.encoder->fusedLayers = false;
  for (auto _ : state) benchmark::DoNotOptimize(pulse.run());
  const auto& c = pulse.encoder->config;
  report(state, frontendFlops(c, 2) + layerFlops(c, static_cast<double>(pulse.tailRows), 2.0 * kRows));
}

void BM_TailPulse1024Fused(benchmark::State& state) {
  const Pulse& pulse = wide();
  static EncoderFusion fusion;
  fuseLayers(*pulse.encoder, fusion);
  for (auto _ : state) benchmark::DoNotOptimize(pulse.run(&fusion));
  pulse.encoder->fusedLayers = false;
  const auto& c = pulse.encoder->config;
  report(state, frontendFlops(c, 2) + layerFlops(c, static_cast<double>(pulse.tailRows), 2.0 * kRows));
}

}  // namespace

BENCHMARK(BM_TailPulse06B)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_TailLayers06BBf16)->Arg(32)->Arg(64)->Arg(96)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_FrontendPulse06B)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_FrontendReusePulse06B)->Args({1, 0})->Args({0, 0})->Args({1, 1})->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_TailPulse1024Plain)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_TailPulse1024Fused)->Unit(benchmark::kMillisecond)->MinTime(2.0);

int main(int argc, char** argv) {
  tamsel::bench::printComputeSetup();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
}
