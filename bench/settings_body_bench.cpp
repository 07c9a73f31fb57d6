// One evaluation of the settings window's body per key typed: 200 items laid out and searched for
// the text so far, then every section's card built (runs, group headers, rows), as the window does
// when what it shows changed. A frame is 16 ms. The SettingsBodyStats line the window would log is
// printed after the runs (offscreen Qt; the rows are plain labels). bench_main prints the compute setup first.
#include <iostream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QLabel>

#include "app/settings/settings_body_stats.h"
#include "app/settings/settings_layout.h"
#include "app/settings/settings_run.h"
#include "app/settings/views/window/section_card.h"

using namespace tamsel::app;

namespace {

QApplication& application() {
  static int argc = 1;
  static char name[] = "settings_body_bench";
  static char* argv[] = {name, nullptr};
  qputenv("QT_QPA_PLATFORM", "offscreen");
  static QApplication app(argc, argv);
  return app;
}

// 200 items over the sections, a word-list group of 40 among them, every tenth a help answer.
std::vector<SettingsItem> items() {
  const char* words[] = {"Microphone", "Écran", "Dictation", "Language", "Spelling", "Startup", "Storage", "Network",
                         "Privacy", "Update", "Lesson", "Pack", "Shortcut", "Volume", "Échantillon"};
  const SettingsGroup wordList{.id = "vocabulary.words", .title = "40 words", .preview = 3, .help = true};
  std::vector<SettingsItem> out;
  for (int i = 0; i < 200; ++i) {
    const auto section = allSettingsSections[static_cast<std::size_t>(i) % 12];
    const std::string title = std::string(words[i % 15]) + " " + words[(i * 7) % 15];
    std::optional<std::string> body;
    if (i % 10 == 0) body = "When the **" + std::string(words[(i + 3) % 15]) + "** does not work, check the input.";
    SettingsItem item(std::string(rawValue(section)) + ".item" + std::to_string(i), section, title,
                      "How the " + std::string(words[(i + 1) % 15]) + " behaves", {"option"}, body);
    item.row = [title](QWidget* parent) -> QWidget* { return new QLabel(QString::fromStdString(title), parent); };
    if (section == SettingsSectionID::vocabulary && !body) item = item.grouped(wordList);
    out.push_back(std::move(item));
  }
  return out;
}

SettingsBodyStats stats;

void BM_BodyPerKeystroke(benchmark::State& state) {
  application();
  const auto list = items();
  const std::vector<std::string> typed = {"", "m", "mi", "mic", "micr", "micro", "microp", "micropho", "microphone"};
  std::size_t key = 0;
  for (auto _ : state) {
    const std::uint64_t start = SettingsBodyStats::uptimeNs();
    const SettingsLayout layout(list, typed[key++ % typed.size()], {});
    QWidget page;
    for (const auto& group : layout.groups) {
      new settings_window::SectionCard({.runs = SettingsRun::of(group.items), .previews = !layout.searching}, &page);
    }
    if (auto line = stats.record(start, SettingsBodyStats::uptimeNs())) std::cout << line->c_str() << "\n";
  }
  state.SetLabel(std::to_string(list.size()) + " items, one body per key");
}
BENCHMARK(BM_BodyPerKeystroke)->Unit(benchmark::kMillisecond)->MinTime(2.5);  // long enough for a timing line

}  // namespace
