#include "app/indicator/indicator_placement.h"

#include <algorithm>
#include <cmath>

namespace tamsel::app::indicator {
namespace {

bool finite(double a, double b) { return std::isfinite(a) && std::isfinite(b); }

}  // namespace

std::optional<Rect> IndicatorPlacement::validated(const std::optional<Rect>& rect) const {
  if (!rect || !finite(rect->x, rect->y) || !finite(rect->width, rect->height)) return std::nullopt;
  if (rect->width < 0 || rect->height < 1 || !screenContaining(*rect)) return std::nullopt;
  return rect;
}

std::optional<Rect> IndicatorPlacement::validatedField(const std::optional<Rect>& rect, bool own) const {
  // NaN fails every comparison here, so only finite sizes pass.
  if (!rect || !(rect->width >= 20) || !(rect->height >= 12)) return std::nullopt;
  auto screen = screenContaining(*rect);
  if (!screen) return std::nullopt;
  if (own) return rect;
  if (rect->height <= 240 && rect->width <= 0.9 * screen->frame.width) return rect;
  return std::nullopt;
}

std::optional<IndicatorScreen> IndicatorPlacement::screenContaining(const Rect& rect) const {
  const Point centre{rect.x + rect.width / 2, rect.y + rect.height / 2};
  for (auto& screen : desktop_.screens()) {
    if (screen.frame.contains(centre)) return screen;
  }
  return std::nullopt;
}

std::optional<IndicatorScreen> IndicatorPlacement::screenContainingPanelAt(Point origin) const {
  return screenContaining({origin.x, origin.y, panelSide, panelSide});
}

std::optional<IndicatorScreen> IndicatorPlacement::fallbackScreen() const {
  const Point pointer = desktop_.mouseLocation();
  for (auto& screen : desktop_.screens()) {
    if (screen.frame.contains(pointer)) return screen;
  }
  return desktop_.mainScreen();
}

std::optional<Rect> IndicatorPlacement::frontWindowFrame(std::int32_t pid) const {
  const double primaryTop = desktop_.primaryHeight();
  if (desktop_.screens().empty()) return std::nullopt;
  for (const auto& window : desktop_.windowList()) {
    if (window.ownerPid != pid || window.layer != 0) continue;
    if (!(window.bounds.width > 120) || !(window.bounds.height > 80)) continue;
    return Rect{window.bounds.x, primaryTop - window.bounds.maxY(), window.bounds.width, window.bounds.height};
  }
  return std::nullopt;
}

Point IndicatorPlacement::originBelow(const Rect& caret, double panelWidth, double panelHeight, const Rect& visible) const {
  const double gap = pillEnabled() ? 15 : 12;
  double y = caret.minY() - 3 - gap - panelHeight * 0.5;
  if (y < visible.minY()) y = caret.maxY() + 3 + gap - panelHeight * 0.5;
  double x = caret.x + caret.width / 2 - panelWidth * 0.5;
  x = std::min(visible.maxX() - panelWidth, std::max(visible.minX(), x));
  y = std::min(visible.maxY() - panelHeight, std::max(visible.minY(), y));
  return {std::round(x), std::round(y)};
}

Point IndicatorPlacement::windowAnchor(const Rect& window) {
  return {std::round(window.x + window.width / 2 - 24), std::round(window.minY() + 28)};
}

Point IndicatorPlacement::screenAnchor(const Rect& visible) {
  return {std::round(visible.x + visible.width / 2 - 24), std::round(visible.minY() + 24)};
}

Point IndicatorPlacement::panelClamp(Point origin, const Rect& visible) {
  return {std::round(std::min(visible.maxX() - panelSide, std::max(visible.minX(), origin.x))),
          std::round(std::min(visible.maxY() - panelSide, std::max(visible.minY(), origin.y)))};
}

}  // namespace tamsel::app::indicator
