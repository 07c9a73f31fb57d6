#include "app/indicator/views/wayland_indicator_desktop.h"

#include <algorithm>

namespace tamsel::app::indicator {

std::vector<IndicatorScreen> WaylandIndicatorDesktop::screens() const {
  auto outputs = outputs_();
  std::stable_partition(outputs.begin(), outputs.end(), [](const auto& o) { return o.geometry.topLeft().isNull(); });
  std::vector<IndicatorScreen> result;
  if (outputs.empty()) return result;
  const double primaryBottom = outputs.front().geometry.y() + outputs.front().geometry.height();
  for (const auto& output : outputs) {
    const QRect& g = output.geometry;
    const Rect frame{static_cast<double>(g.x()), primaryBottom - (g.y() + g.height()), static_cast<double>(g.width()),
                     static_cast<double>(g.height())};
    result.push_back({frame, frame, output.name, static_cast<double>(output.scale)});
  }
  return result;
}

Point WaylandIndicatorDesktop::mouseLocation() const {
  const auto all = screens();
  if (all.empty()) return {0, 0};
  const Rect& primary = all.front().frame;
  return {primary.x + primary.width / 2, primary.y + primary.height / 2};
}

Rect WaylandIndicatorDesktop::fromDesktop(const Rect& rect) const {
  // Turned back over the stand-in's screen and over the primary output: a shift by the difference.
  const auto standInScreens = standIn_.screens();
  const double standInHeight = standInScreens.empty() ? 0 : standInScreens.front().height;
  return {rect.x, rect.y + primaryHeight() - standInHeight, rect.width, rect.height};
}

}  // namespace tamsel::app::indicator
