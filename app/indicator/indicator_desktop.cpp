#include "app/indicator/indicator_desktop.h"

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

std::vector<IndicatorScreen> WorkspaceIndicatorDesktop::screens() const {
  auto infos = workspace_.screenInfos();
  std::vector<IndicatorScreen> result;
  if (infos.empty()) return result;
  const double height = infos.front().frame.maxY();
  auto flip = [height](const Rect& r) { return Rect{r.x, height - r.maxY(), r.width, r.height}; };
  for (const auto& info : infos) result.push_back({flip(info.frame), flip(info.visibleFrame), info.name, info.scale});
  return result;
}

}  // namespace tamsel::app::indicator
