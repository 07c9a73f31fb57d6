// The timing head and monotone span decoding at the word timer's and the offline recogniser's shapes:
// T tokens or W words over A audio rows (80 ms each). The head runs on the 1.7B model's widths
// (decoder and encoder rows of 2048) with inner widths of 512; the span decoder's cost grows as W · F².

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/compute_setup.h"
#include "bench/random_timing_head.h"
#include "engine/timing/timing_decode.h"
#include "engine/timing/timing_head.h"
#include "mx/mx.h"

namespace {

using namespace tamsel::engine;
namespace mx = tamsel::mx;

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

// A head file with random weights at the real widths, written once.
const TimingHead& head() {
  static const TimingHead loaded = tamsel::bench::randomTimingHead(2048, 2048, 2048, 512, 512);
  return loaded;
}

void timingHead(benchmark::State& state) {
  const int tokens = static_cast<int>(state.range(0)), rows = static_cast<int>(state.range(1));
  const TimingHead& timing = head();
  const mx::array q = mx::random::normal({tokens, 2048}), audio = mx::random::normal({rows, 2048});
  const mx::array encoder = mx::random::normal({rows, 2048}), mask = mx::full({rows}, true);
  for (auto _ : state) benchmark::DoNotOptimize(timing(q, audio, encoder, mask));
  state.counters["audio_s_per_s"] =
      benchmark::Counter(rows * 0.08, benchmark::Counter::kIsIterationInvariantRate);
}
// The word timer's newest word over a 10 s window; a 30 s lane of 80 tokens.
BENCHMARK(timingHead)->Args({3, 125})->Args({80, 375})->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  tamsel::bench::printComputeSetup();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
}
