// One 30 Hz caption frame of a stacked two-line, 12-word cue with a second-language line: balance
// both blocks, measure (Qt's advance, widths cached by text and font), colour the spoken words and
// place the block, as CaptionCueView and CaptionOverlay do each refresh. A frame must stay under
// 2 ms; the counters give the mean and the 99th percentile in microseconds.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include <QApplication>

#include "player/captions/views/caption_balance.h"
#include "player/captions/views/caption_font.h"
#include "player/captions/views/caption_placement.h"

namespace {

using namespace tamsel::player;
using namespace tamsel::player::captions_views;

QApplication& application() {
  static int argc = 1;
  static char name[] = "caption_overlay_bench";
  static char* argv[] = {name, nullptr};
  qputenv("QT_QPA_PLATFORM", "offscreen");
  static QApplication app(argc, argv);
  return app;
}

std::vector<std::vector<tamsel::engine::TimedWord>> timed(const std::vector<std::vector<std::string>>& lines) {
  std::vector<std::vector<tamsel::engine::TimedWord>> words;
  double t = 0;
  for (const auto& line : lines) {
    words.emplace_back();
    for (const auto& text : line) words.back().push_back({text, t, t + 0.3}), t += 0.35;
  }
  return words;
}

void BM_CaptionFrame(benchmark::State& state) {
  application();
  const CaptionStyle& style = CaptionStyle::tamsel();
  const auto measure = qtMeasure();
  const std::vector<std::vector<std::string>> main{{"I", "never", "thought", "we", "would", "come"},
                                                   {"this", "far", "together", "after", "all", "that"}};
  const std::vector<std::vector<std::string>> upper{{"Je", "n'aurais", "jamais", "cru", "que", "nous"},
                                                    {"irions", "si", "loin", "ensemble", "après", "tout"}};
  const auto mainWords = timed(main), upperWords = timed(upper);
  std::vector<std::string> mainLines{"I never thought we would come", "this far together after all that"};
  std::vector<std::string> upperLines{"Je n'aurais jamais cru que nous", "irions si loin ensemble après tout"};
  std::vector<double> frames;
  double now = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const auto layout = captionLayout(1280, 800, PictureSize{1920, 804}, style, CaptionMetrics::standard(),
                                      [&](double points) { return lineHeight(style, points); });
    const double points = layout.points, upperPoints = points * style.originalScale;
    const auto a = balancedLines(upperLines, upperWords, *style.font(upperPoints), upperPoints * style.tracking / 1000,
                                 0.8 * layout.picture.width, measure);
    const auto b = balancedLines(mainLines, mainWords, *style.font(points), points * style.tracking / 1000,
                                 0.8 * layout.picture.width, measure);
    benchmark::DoNotOptimize(colouredText(a.lines, a.words, style.text, style.upcoming, now));
    benchmark::DoNotOptimize(colouredText(b.lines, b.words, style.text, style.upcoming, now));
    now = now > 4 ? 0 : now + 1.0 / 30;
    frames.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(frames.begin(), frames.end());
  double sum = 0;
  for (double f : frames) sum += f;
  state.counters["mean_us"] = frames.empty() ? 0 : sum / static_cast<double>(frames.size());
  state.counters["p99_us"] = frames.empty() ? 0 : frames[std::min(frames.size() - 1, frames.size() * 99 / 100)];
  state.counters["budget_us"] = 2000;
}
BENCHMARK(BM_CaptionFrame)->Unit(benchmark::kMicrosecond);

}  // namespace
