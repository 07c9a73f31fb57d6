#pragma once
// Where the caret-side indicator may go: which caret and field rectangles are believed, which screen
// a rectangle or a 48 × 48 panel belongs to, where a process's front window is, and the panel origin
// below a caret, at a window or on a screen, clamped into a visible frame. No state: each call reads
// its arguments, the desktop and the pill setting. Points from the primary screen's bottom-left,
// y upwards; "contains" takes the left and bottom edges in and leaves the right and top ones out;
// "round" is to the nearest integer, halves away from zero.
#include <cstdint>
#include <functional>
#include <optional>

#include "app/indicator/indicator_desktop.h"

namespace tamsel::app::indicator {

class IndicatorPlacement {
 public:
  static constexpr double panelSide = 48;

  // `pillEnabled` is read anew for every origin below a caret (its gap).
  IndicatorPlacement(IndicatorDesktop& desktop, std::function<bool()> pillEnabled)
      : desktop_(desktop), pillEnabled_(std::move(pillEnabled)) {}

  // A caret to believe: finite, width ≥ 0, height ≥ 1, centre on a screen.
  std::optional<Rect> validated(const std::optional<Rect>& rect) const;
  // A field to believe: at least 20 × 12, centre on a screen and, unless it is this process's own,
  // at most 240 high and 0.9 of its screen's width wide.
  std::optional<Rect> validatedField(const std::optional<Rect>& rect, bool own) const;
  std::optional<IndicatorScreen> screenContaining(const Rect& rect) const;
  // The screen that holds the centre of a panel at `origin`.
  std::optional<IndicatorScreen> screenContainingPanelAt(Point origin) const;
  // The screen under the pointer, else the main screen, else the first.
  std::optional<IndicatorScreen> fallbackScreen() const;
  // The process's frontmost normal window wider than 120 and higher than 80, in this space.
  std::optional<Rect> frontWindowFrame(std::int32_t pid) const;
  // Below the caret with a gap (above it when there is no room), centred, clamped and rounded.
  Point originBelow(const Rect& caret, double panelWidth, double panelHeight, const Rect& visible) const;

  // Centred, 28 points above the window's bottom edge.
  static Point windowAnchor(const Rect& window);
  // Centred, 24 points above the visible frame's bottom edge.
  static Point screenAnchor(const Rect& visible);
  // The whole panel inside the visible frame, rounded.
  static Point panelClamp(Point origin, const Rect& visible);

  IndicatorDesktop& desktop() const { return desktop_; }
  bool pillEnabled() const { return pillEnabled_(); }

 private:
  IndicatorDesktop& desktop_;
  std::function<bool()> pillEnabled_;
};

}  // namespace tamsel::app::indicator
