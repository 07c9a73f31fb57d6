// Monotone span decoding at the word timer's shapes: W words over F audio rows (80 ms each), with and
// without speech runs. The cost grows as W · F².
#include <optional>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "engine/timing/timing_decode.h"

namespace {

using namespace tamsel::engine;

std::vector<std::vector<std::vector<float>>> randomWords(int words, int frames) {
  std::mt19937 random(7);
  std::normal_distribution<float> score(0.0f, 3.0f);
  std::vector<std::vector<std::vector<float>>> out(static_cast<std::size_t>(words));
  for (auto& word : out) {
    word.assign(2, std::vector<float>(static_cast<std::size_t>(frames)));
    for (auto& row : word)
      for (float& v : row) v = score(random);
  }
  return out;
}

void monotoneSpans(benchmark::State& state) {
  const int words = static_cast<int>(state.range(0)), frames = static_cast<int>(state.range(1));
  const bool withRuns = state.range(2) != 0;
  auto scores = randomWords(words, frames);
  std::optional<std::vector<int>> runs;
  if (withRuns) {  // a silence cut every 2 s
    runs.emplace(static_cast<std::size_t>(frames));
    for (int f = 0; f < frames; ++f) (*runs)[static_cast<std::size_t>(f)] = f / 25;
  }
  for (auto _ : state) benchmark::DoNotOptimize(TimingDecode::monotoneSpans(scores, TimingDecode::zeroSpanPenalty, runs));
  state.counters["audio_s_per_s"] =
      benchmark::Counter(frames * 0.08, benchmark::Counter::kIsIterationInvariantRate);
}
// A 10 s window with 25 words, a 30 s utterance with 80 words; runs on and off.
BENCHMARK(monotoneSpans)->Args({25, 125, 0})->Args({80, 375, 0})->Args({80, 375, 1})->Unit(benchmark::kMillisecond);

}  // namespace
