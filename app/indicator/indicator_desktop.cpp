#include "app/indicator/indicator_desktop.h"

#include <cmath>

namespace tamsel::app::indicator {

std::optional<IndicatorScreen> IndicatorDesktop::mainScreen() const {
  auto all = screens();
  if (all.empty()) return std::nullopt;
  return all.front();
}

double IndicatorDesktop::primaryHeight() const {
  auto all = screens();
  return all.empty() ? 0 : all.front().frame.maxY();
}

namespace {

Rect scaled(const Rect& r, double pixelsPerPoint) {
  return {r.x / pixelsPerPoint, r.y / pixelsPerPoint, r.width / pixelsPerPoint, r.height / pixelsPerPoint};
}

// The primary screen's scale.
double pixelsPerPointOf(const std::vector<platform::accessibility::ScreenInfo>& infos) {
  const double scale = infos.empty() ? 1 : infos.front().scale;
  return std::isfinite(scale) && scale > 0 ? scale : 1;
}

// The workspace's screens in the carets' space: turned over about the primary's bottom, in points.
std::vector<IndicatorScreen> indicatorScreens(const std::vector<platform::accessibility::ScreenInfo>& infos) {
  std::vector<IndicatorScreen> result;
  if (infos.empty()) return result;
  const double k = pixelsPerPointOf(infos);
  const double height = infos.front().frame.maxY();
  auto flip = [&](const Rect& r) { return scaled(Rect{r.x, height - r.maxY(), r.width, r.height}, k); };
  for (const auto& info : infos) result.push_back({flip(info.frame), flip(info.visibleFrame), info.name, info.scale});
  return result;
}

}  // namespace

double WorkspaceIndicatorDesktop::pixelsPerPoint() const { return pixelsPerPointOf(workspace_.screenInfos()); }

std::vector<IndicatorScreen> WorkspaceIndicatorDesktop::screens() const {
  return indicatorScreens(workspace_.screenInfos());
}

PanelSpace WorkspaceIndicatorDesktop::panelSpace() const {
  const auto infos = workspace_.screenInfos();
  const auto all = indicatorScreens(infos);
  return {all.empty() ? 0 : all.front().frame.maxY(), pixelsPerPointOf(infos)};
}

Point WorkspaceIndicatorDesktop::mouseLocation() const {
  const Point pointer = workspace_.mouseLocation();
  const double k = pixelsPerPoint();
  return {pointer.x / k, pointer.y / k};
}

std::vector<platform::accessibility::WindowInfo> WorkspaceIndicatorDesktop::windowList() const {
  auto windows = workspace_.windowList(true);
  const double k = pixelsPerPoint();
  for (auto& window : windows) window.bounds = scaled(window.bounds, k);
  return windows;
}

Rect WorkspaceIndicatorDesktop::fromDesktop(const Rect& rect) const { return scaled(rect, pixelsPerPoint()); }

}  // namespace tamsel::app::indicator
