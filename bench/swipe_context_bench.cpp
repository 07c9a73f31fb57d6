// swipe/: one context-model state (a 100 000-word random "CLM1" model, 2 GRU layers of 128, a window
// of 8 previous words): the GRU steps plus the normaliser's pass over every embedding row, then a
// candidate's log-probability, one 32-wide dot product. Milliseconds per state; the host computes
// one per context and reuses it for every candidate. Timed figures are noisy while other work runs.
#include <benchmark/benchmark.h>

#include <vector>

#include "swipe/context_lm.h"

namespace tamsel::swipe {
namespace {

const ContextLM& model() {
  static const auto lm = ContextLM::fromData(ContextLM::randomFile(100'000, 128, 2, 8, 7)).value();
  return *lm;
}

void BM_ContextState(benchmark::State& run) {
  const std::vector<std::int32_t> words = {17, 40'312, 5, 99'000, 123, 8'765, 2, 64'000};
  for (auto _ : run) benchmark::DoNotOptimize(model().state(words, run.range(0) != 0));
  run.counters["vocab"] = static_cast<double>(model().vocab());
}
BENCHMARK(BM_ContextState)->ArgName("sentenceStart")->Arg(0)->Unit(benchmark::kMillisecond);

void BM_ContextLogProb(benchmark::State& run) {
  const auto state = model().state(std::vector<std::int32_t>{17, 40'312}, true);
  std::int32_t word = 0;
  for (auto _ : run) benchmark::DoNotOptimize(model().logProb(word++ % 100'000, state));
}
BENCHMARK(BM_ContextLogProb);

}  // namespace
}  // namespace tamsel::swipe
