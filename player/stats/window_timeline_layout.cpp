#include "player/stats/window_timeline_layout.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "player/stats/stats_format.h"
#include "player/stats/window_scale.h"

namespace tamsel::player {
namespace {

double secondsSince(WallTime started, WallTime now) { return std::chrono::duration<double>(now - started).count(); }

}  // namespace

WindowTimelineLayout WindowTimelineLayout::of(const StatsSample& sample, bool sources, std::optional<std::int64_t> hot,
                                              double width, WallTime now) {
  const double p = sample.playhead, lo = p - before, hi = p + after;
  const WindowScale x{lo, hi, [width] { return width; }};
  WindowTimelineLayout layout;
  layout.height = sources ? 44 : 38;
  layout.playheadX = x(p);
  if (sample.lookAhead && std::isfinite(*sample.lookAhead)) {
    layout.lookAheadX = x(p + *sample.lookAhead);
    layout.lookAheadLabel = cFormat("+%lld", static_cast<long long>(std::trunc(*sample.lookAhead)));
  }
  for (const auto& w : sample.windows) {
    const double start = w.from(), end0 = w.to();
    // Visibility always goes by toSample, also for a running window.
    if (!(lo < end0 && start < hi)) continue;
    const double end = w.running() ? std::max(w.reached, start + 0.5) : end0;
    const double x0 = x(std::max(lo, start)), x1 = x(std::min(end, hi));
    Bar bar;
    bar.id = w.id();
    bar.x = x0;
    bar.width = std::max(x1 - x0, 2.0);
    bar.running = w.running();
    bar.hot = hot == w.id();
    bar.time = w.running() ? cFormat("%.1f s…", secondsSince(w.started, now)) : cFormat("%.1f s", *w.totalSeconds);
    if (sources && w.firstSegmentSeconds) bar.first = cFormat("1st %.1f", *w.firstSegmentSeconds);
    bar.tone = w.running() ? Tone::running : *w.totalSeconds > 10 ? Tone::warn : Tone::plain;
    bar.labelX = (x0 + x1) / 2;
    bar.labelY = sources ? 33 : 29;
    layout.bars.push_back(std::move(bar));
  }
  return layout;
}

void WindowTimelineLayout::enter(StatsOverlayState& state, std::int64_t id) { state.setHotWindow(id); }

void WindowTimelineLayout::leave(StatsOverlayState& state, std::int64_t id) {
  if (state.hotWindow() == id) state.setHotWindow(std::nullopt);
}

std::optional<WindowLineText> WindowLineText::of(const StatsSample& sample, std::optional<std::int64_t> hot, WallTime now) {
  const auto& windows = sample.windows;
  if (windows.empty()) return std::nullopt;
  auto shown = windows.end();
  if (hot) shown = std::ranges::find_if(windows, [&](const auto& w) { return w.id() == *hot; });
  if (shown == windows.end()) {
    const auto running = std::ranges::find_if(windows.rbegin(), windows.rend(), [](const auto& w) { return w.running(); });
    shown = running != windows.rend() ? std::prev(running.base()) : std::prev(windows.end());
  }
  const CaptionWindowRecord& w = *shown;
  WindowLineText text;
  text.id = w.id();
  text.range = cFormat("%.1f–%.1f s ", w.from(), w.to());
  text.outcome = w.outcome.value_or("running");
  if (!hot) text.hint = std::string("  (") + (w.running() ? "current" : "latest") + "; hover another)";
  text.timings = timingLine(w, w.totalSeconds.value_or(secondsSince(w.started, now)));
  if (const auto& r = w.report) {
    text.report = cFormat("gate %.1f s · encode %.2f · prefill %.2f · decode %.2f s · %lld batches", r->gateWaitSeconds,
                          r->encoderSeconds, r->prefillSeconds, r->decodeSeconds, static_cast<long long>(r->batches));
    text.reportWarns = r->gateWaitSeconds > 1;
  }
  return text;
}

std::string WindowLineText::timingLine(const CaptionWindowRecord& w, double elapsed) {
  std::vector<std::string> parts;
  if (w.readySeconds) parts.push_back(cFormat("ready %.0f ms", *w.readySeconds * 1000));
  parts.push_back(w.firstSegmentSeconds ? cFormat("first %.0f ms", *w.firstSegmentSeconds * 1000) : std::string("first …"));
  parts.push_back(cFormat("total %.2f s%s", elapsed, w.running() ? "…" : ""));
  std::string segments = std::to_string(w.languages.size()) + " seg";
  if (!w.languages.empty()) {
    std::map<std::string, int> groups;
    for (const auto& language : w.languages) ++groups[language.value_or("none")];
    std::vector<std::string> tally;
    for (const auto& [name, count] : groups) tally.push_back(name + " " + std::to_string(count));
    std::ranges::sort(tally);
    segments += " (" + joinPresent(tally, ", ") + ")";
  }
  parts.push_back(std::move(segments));
  if (w.audioSecondsSent) parts.push_back(cFormat("audio %.1f s", *w.audioSecondsSent));
  return joinPresent(parts, " · ");
}

}  // namespace tamsel::player
