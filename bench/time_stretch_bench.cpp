// Time stretch speed: whole clips and live 10 ms blocks. "realtime" is seconds of input audio
// processed per second of CPU time on one thread.
#include <cmath>
#include <numbers>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "engine/audio/streaming_time_stretch.h"
#include "engine/audio/time_stretch.h"

namespace {

std::vector<float> testClip(std::size_t n) {
  std::mt19937 random(1);
  std::normal_distribution<float> noise(0.0f, 0.05f);
  std::vector<float> x(n);
  for (std::size_t i = 0; i < n; ++i) {
    x[i] = 0.4f * std::sin(2.0f * std::numbers::pi_v<float> * 180.0f * static_cast<float>(i) / 16000.0f) + noise(random);
  }
  return x;
}

void reportSpeed(benchmark::State& state, std::size_t inputSamples) {
  const double audioSeconds = static_cast<double>(inputSamples) / 16000.0 * static_cast<double>(state.iterations());
  state.counters["realtime"] = benchmark::Counter(audioSeconds, benchmark::Counter::kIsRate);
  state.SetItemsProcessed(static_cast<std::int64_t>(inputSamples) * state.iterations());
}

// Argument: rate in hundredths.
void WholeClip10s(benchmark::State& state) {
  const float rate = static_cast<float>(state.range(0)) / 100.0f;
  const auto clip = testClip(160000);
  for (auto _ : state) benchmark::DoNotOptimize(tamsel::engine::timeStretch(clip, rate));
  reportSpeed(state, clip.size());
}
BENCHMARK(WholeClip10s)->Arg(200)->Arg(125)->Arg(80)->Unit(benchmark::kMillisecond);

void Streaming10msBlocks(benchmark::State& state) {
  const float rate = static_cast<float>(state.range(0)) / 100.0f;
  const auto clip = testClip(160000);
  for (auto _ : state) {
    tamsel::engine::StreamingTimeStretch stretcher(rate);
    for (std::size_t at = 0; at < clip.size(); at += 160) {
      benchmark::DoNotOptimize(stretcher.push(std::span(clip).subspan(at, 160)));
    }
    benchmark::DoNotOptimize(stretcher.finish());
  }
  reportSpeed(state, clip.size());
}
BENCHMARK(Streaming10msBlocks)->Arg(200)->Arg(125)->Unit(benchmark::kMillisecond);

}  // namespace
