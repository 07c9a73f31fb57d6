// Counting a dictation's vocabulary words: countDictation over a 100-word text with 5,000 entries,
// the first call of a spelling set (every pattern compiled) and the repeated call (patterns reused),
// in ms per call.
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "engine/vocabulary/personal_vocabulary.h"

using tamsel::engine::vocabulary::PersonalVocabulary;

namespace {

constexpr int kEntries = 5000;

PersonalVocabulary vocabularyOf(int generation) {
  PersonalVocabulary document;
  for (int i = 0; i < kEntries; ++i) {
    // Names, terms and two-word phrases, some with metacharacters, a few of which the text holds.
    std::string spelling = (i % 7 == 0 ? "New Term" : i % 5 == 0 ? "Node.js" : "Word") + std::to_string(i) + "g" +
                           std::to_string(generation);
    document.entries.push_back(PersonalVocabulary::Entry{.spelling = std::move(spelling)});
  }
  return document;
}

std::string textFor(int generation) {
  std::string text;
  for (int i = 0; i < 100; ++i) {
    if (!text.empty()) text += ' ';
    text += i % 10 == 0 ? "Word" + std::to_string(i * 10 + 1) + "g" + std::to_string(generation) + "," : "dictated";
  }
  return text;
}

void BM_CountDictationFirstCall(benchmark::State& state) {
  int generation = 1'000'000;
  for (auto _ : state) {
    state.PauseTiming();
    PersonalVocabulary document = vocabularyOf(++generation);  // spellings no earlier call compiled
    const std::string text = textFor(generation);
    state.ResumeTiming();
    benchmark::DoNotOptimize(document.countDictation(text, "0123456789ab"));
  }
}

void BM_CountDictationRepeated(benchmark::State& state) {
  PersonalVocabulary document = vocabularyOf(0);
  const std::string text = textFor(0);
  document.countDictation(text, "0123456789ab");
  for (auto _ : state) benchmark::DoNotOptimize(document.countDictation(text, "0123456789ab"));
  state.counters["counted"] = double(document.countDictation(text, "0123456789ab").size());
}

}  // namespace

BENCHMARK(BM_CountDictationFirstCall)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_CountDictationRepeated)->Unit(benchmark::kMillisecond);
