// swipe/: one swipe decode over a pack of Debian's wamerican word list (flat counts, about 72 000
// words without possessives), for fixed-seed synthetic traces of the 300 common words: milliseconds
// per decode (median and 95th percentile over the traces), words listed in the visited buckets and
// words scored, with the default parameters (two passes, elastic rescoring of 200). The budget a user
// feels is 20 ms after lift-off. Timed figures are noisy while other work runs on the machine.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "platform/os/clock.h"
#include "platform/testing/build_paths.h"
#include "platform/testing/temp_folder.h"
#include "swipe/swipe_decoder.h"
#include "swipe/testing/word_list_pack.h"

namespace tamsel::swipe {
namespace {

const KeyboardGeometry kGeometry(LayoutName::qwerty, Orientation::portrait, std::nullopt, 3);

Lexicon& wordListLexicon() {
  static Lexicon* lexicon = [] {
    platform::testing::TempFolder folder("swipe-bench");
    auto bytes = testing::packFromWordList(testing::kAmericanEnglish, folder.path());
    if (!bytes) {
      std::fprintf(stderr, "%s\n", bytes.error().description().c_str());
      std::exit(1);
    }
    return new Lexicon(SwipePack::fromData(std::move(*bytes)).value());
  }();
  return *lexicon;
}

const std::vector<std::vector<Vec2>>& traces() {
  static const auto all = [] {
    std::vector<std::vector<Vec2>> out;
    const auto words = testing::wordsOf(tamsel::platform::testing::sourcePath(TAMSEL_SWIPE_COMMON_WORDS));
    for (std::size_t i = 0; i < words.size(); ++i)
      out.push_back(*testing::syntheticTrace(words[i], kGeometry, 1000 + i));
    return out;
  }();
  return all;
}

void BM_SwipeDecode(benchmark::State& run) {
  DecoderParams params;
  params.elastic = run.range(0) != 0;
  SwipeDecoder decoder(kGeometry, wordListLexicon(), params, platform::Clock::monotonic());
  std::vector<double> milliseconds;
  double looked = 0;
  double scored = 0;
  std::size_t next = 0;
  for (auto _ : run) {
    const auto& trace = traces()[next++ % traces().size()];
    const auto result = decoder.decode(trace, std::nullopt, false, 10, std::nullopt);
    milliseconds.push_back(std::chrono::duration<double, std::milli>(result.elapsed).count());
    looked += result.looked;
    scored += result.scored;
    benchmark::DoNotOptimize(result);
  }
  std::sort(milliseconds.begin(), milliseconds.end());
  const auto at = [&](double q) { return milliseconds[static_cast<std::size_t>(q * (milliseconds.size() - 1))]; };
  run.counters["median_ms"] = at(0.5);
  run.counters["p95_ms"] = at(0.95);
  run.counters["looked"] = looked / static_cast<double>(milliseconds.size());
  run.counters["scored"] = scored / static_cast<double>(milliseconds.size());
  run.counters["words"] = wordListLexicon().count();
}
BENCHMARK(BM_SwipeDecode)->ArgName("elastic")->Arg(1)->Arg(0)->Iterations(600)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tamsel::swipe
