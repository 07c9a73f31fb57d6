// One tick of the live transcript reveal, on hypotheses of the lengths the input method sees.
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "ime-model/text/live_transcript_animator.h"

namespace {

using tamsel::ime_model::LiveTranscriptAnimator;

// A hypothesis of about the given length in characters, ending without a sentence mark.
std::string hypothesis(std::size_t length) {
  static const std::vector<std::string> words{"the", "quick", "caf\u00E9", "meeting", "tomorrow", "we",
                                              "should", "probably", "\u4F60\u597D", "review", "it", "again"};
  std::string text;
  for (std::size_t i = 0; text.size() < length; ++i) text += (text.empty() ? "" : " ") + words[i % words.size()];
  return text;
}

LiveTranscriptAnimator animator() {
  return LiveTranscriptAnimator({}, [](std::size_t) { return std::size_t{0}; });
}

// The display has caught up: the most frequent tick while the user pauses.
void BM_RevealTickSettled(benchmark::State& state) {
  auto reveal = animator();
  reveal.updateTranscript(hypothesis(static_cast<std::size_t>(state.range(0))), 0, 0);
  double now = 1.0;
  reveal.tick(now);
  for (auto _ : state) {
    now += 0.033;
    benchmark::DoNotOptimize(reveal.tick(now));
  }
}
BENCHMARK(BM_RevealTickSettled)->Arg(100)->Arg(400);

// Speech arriving word by word: each tick sees a hypothesis one word longer and types a few characters.
void BM_RevealTickAdaptive(benchmark::State& state) {
  const std::string full = hypothesis(static_cast<std::size_t>(state.range(0)));
  std::vector<std::string> prefixes;
  for (std::size_t i = full.find(' '); i != std::string::npos; i = full.find(' ', i + 1)) prefixes.push_back(full.substr(0, i));
  prefixes.push_back(full);
  auto reveal = animator();
  double now = 1.0;
  std::size_t next = 0;
  for (auto _ : state) {
    if (next == prefixes.size()) {
      reveal.reset();
      next = 0;
    }
    reveal.updateTranscript(prefixes[next++], 0, 300);
    now += 0.033;
    benchmark::DoNotOptimize(reveal.tick(now));
  }
}
BENCHMARK(BM_RevealTickAdaptive)->Arg(100)->Arg(400);

// The recogniser revises the last word and the tick shows the change at once (budget 0).
void BM_RevealTickRevision(benchmark::State& state) {
  const std::string stem = hypothesis(static_cast<std::size_t>(state.range(0)));
  const std::string variants[] = {stem + " their", stem + " there"};
  auto reveal = animator();
  double now = 1.0;
  std::size_t which = 0;
  for (auto _ : state) {
    reveal.updateTranscript(variants[which ^= 1], 0, 0);
    now += 0.033;
    benchmark::DoNotOptimize(reveal.tick(now));
  }
}
BENCHMARK(BM_RevealTickRevision)->Arg(100)->Arg(400);

// A route claimed with its text already there: one tick shows the whole hypothesis at once.
void BM_RevealTickWholeText(benchmark::State& state) {
  const std::string text = hypothesis(static_cast<std::size_t>(state.range(0)));
  double now = 1.0;
  for (auto _ : state) {
    state.PauseTiming();
    auto reveal = animator();
    reveal.updateTranscript(text, 0, 0);
    state.ResumeTiming();
    now += 0.033;
    benchmark::DoNotOptimize(reveal.tick(now));
  }
}
BENCHMARK(BM_RevealTickWholeText)->Arg(100)->Arg(400)->Unit(benchmark::kMicrosecond);

}  // namespace
