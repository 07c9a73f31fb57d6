// engine/captions: cue building over one segment's words. The segmentation re-joins and re-counts the
// characters of every candidate cue, so its cost per word grows with the longest admissible cue; the
// figures are per segment of N seeded English-like words (speech at ~2.5 words a second), for the
// segmentation with layout and settling, and for span timing of the segment's text. Timed figures are
// noisy while other work runs on the machine.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "engine/captions/cue_builder.h"

namespace tamsel::engine {
namespace {

std::vector<TimedWord> speech(int count) {
  static const std::vector<std::string> vocabulary{"the",     "river",   "was",   "high,",  "and",
                                                   "we",      "walked",  "home.", "nobody", "minded",
                                                   "because", "evening", "warm",  "bright?"};
  std::mt19937 random(5);
  std::vector<TimedWord> words;
  double t = 0;
  for (int k = 0; k < count; ++k) {
    const double end = t + 0.25 + 0.1 * static_cast<double>(random() % 4);
    words.push_back({vocabulary[random() % vocabulary.size()], t, end, false});
    t = end + (random() % 9 == 0 ? 0.8 : 0.08);
  }
  return words;
}

void BM_Segmentation(benchmark::State& state) {
  const auto words = speech(static_cast<int>(state.range(0)));
  const CueRules rules;
  for (auto _ : state) benchmark::DoNotOptimize(CueBuilder::cues(words, rules, std::nullopt, true));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Segmentation)->Arg(20)->Arg(60)->Arg(240)->Unit(benchmark::kMicrosecond);

void BM_SpanTiming(benchmark::State& state) {
  const auto words = speech(static_cast<int>(state.range(0)));
  const std::string text = CueBuilder::join(words);
  std::vector<WordSpan> spans;
  for (const auto& word : words) spans.push_back({word.text, word.start, word.end});
  for (auto _ : state) benchmark::DoNotOptimize(CueBuilder::words(text, spans, 0, words.back().end + 1));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SpanTiming)->Arg(60)->Arg(240)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tamsel::engine
