// The settings window's layout of one search text over a list of a few hundred items, as it runs
// on every key typed into the search field (folding, tokens and scores of every item), beside the
// browse layout of the same list. bench_main prints the compute setup first.
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "app/settings/settings_layout.h"

using namespace tamsel::app;

namespace {

// 390 items: thirty per section, with accented titles, details and every tenth a help answer.
std::vector<SettingsItem> items() {
  const char* words[] = {"Microphone", "Écran", "Dictation", "Language", "Spelling", "Startup", "Storage", "Network",
                         "Privacy",    "Update", "Lesson",   "Pack",     "Shortcut", "Volume",  "Échantillon"};
  std::vector<SettingsItem> out;
  for (SettingsSectionID section : allSettingsSections) {
    for (int i = 0; i < 30; ++i) {
      const std::string id = std::string(rawValue(section)) + ".item" + std::to_string(i);
      const std::string title = std::string(words[i % 15]) + " " + words[(i * 7) % 15] + " settings";
      std::optional<std::string> body;
      if (i % 10 == 0) body = "When the **" + std::string(words[(i + 3) % 15]) + "** does not work, check the cable and the input.";
      out.emplace_back(id, section, title, "Choose how the " + std::string(words[(i + 1) % 15]) + " behaves while you dictate",
                       std::vector<std::string>{"option", "choice"}, body);
    }
  }
  return out;
}

void BM_Search(benchmark::State& state, const char* query) {
  const auto list = items();
  for (auto _ : state) benchmark::DoNotOptimize(SettingsLayout(list, query, {}));
  state.SetLabel(std::to_string(list.size()) + " items");
}
BENCHMARK_CAPTURE(BM_Search, browse, "");
BENCHMARK_CAPTURE(BM_Search, one_word, "micro");
BENCHMARK_CAPTURE(BM_Search, three_words, "how do I change the echantillon volume");

}  // namespace
