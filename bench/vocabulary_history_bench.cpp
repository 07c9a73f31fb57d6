// The voiced vocabulary history on the key-down → first-text path: `history` of 500 words whose
// clips did not change (only the records and the clips' modification times are read), in ms per call.
#include <chrono>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "app/vocabulary/voice/vocabulary_voice.h"
#include "platform/testing/temp_folder.h"

using tamsel::app::vocabulary::VocabularyVoice;
using tamsel::app::vocabulary::WordTake;

namespace {

constexpr int kWords = 500;

void BM_HistoryUnchanged(benchmark::State& state) {
  tamsel::platform::testing::TempFolder folder("vocabulary-history-bench");
  const VocabularyVoice store({.root = folder.path()});
  std::vector<float> take(8000);
  for (std::size_t i = 0; i < take.size(); ++i) take[i] = 0.3f * std::sin(0.05f * static_cast<float>(i));
  std::vector<std::string> words;
  std::map<std::string, std::int64_t> counts;
  for (int i = 0; i < kWords; ++i) {
    const std::string word = "Word" + std::to_string(i);
    std::filesystem::create_directories(store.dir(word));
    if (!VocabularyVoice::writeWAV(take, store.dir(word) / "take-a.wav") ||
        !store.keep(word, {.id = "a", .file = "take-a.wav", .start = 0, .end = 8000})) {
      state.SkipWithError("cannot write the takes");
      return;
    }
    words.push_back(word);
    counts[word] = i % 7;
  }
  if (!store.history(words, counts)) {  // built once; every timed call finds it in the cache
    state.SkipWithError("no history");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(store.history(words, counts));
}

}  // namespace

BENCHMARK(BM_HistoryUnchanged)->Unit(benchmark::kMillisecond);
