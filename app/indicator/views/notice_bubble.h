#pragma once
// NoticeBubble: a notice shown beside a screen rect: to its right, vertically centred (to its left
// when the right side would leave the visible frame), or below a caret as the pill sits there
// (centred under it, 15 points down; above it when there is no room), so that it never covers the
// field's text beside the caret; clamped into the visible frame, hidden after
// 6 s (10 s with buttons); square and opaque where no compositor shows a window's clear pixels. A
// new notice replaces the shown one and restarts the timer; a button hides
// the bubble before its own work runs. Clicks pass through a notice without buttons. The panel is
// made on the first show and reused. Main thread.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/indicator/views/caret_panel.h"
#include "app/indicator/indicator_desktop.h"
#include "app/indicator/main_timer.h"
#include "app/indicator/indicator_controllers.h"

namespace tamsel::app::indicator {

class NoticeBubble {
 public:
  static constexpr double plainSeconds = 6;
  static constexpr double actionSeconds = 10;

  NoticeBubble(IndicatorDesktop& desktop, platform::Clock& clock, platform::MainQueue& queue);
  ~NoticeBubble();

  enum class Side { beside, belowCaret };
  void show(const std::string& text, std::vector<NoticeAction> actions, const Rect& beside, Side side = Side::beside);

  CaretPanel* panel() const { return panel_.get(); }
  bool visible() const { return panel_ && panel_->isVisible(); }

 private:
  IndicatorDesktop& desktop_;
  std::unique_ptr<CaretPanel> panel_;
  MainTimer hideTimer_;
};

}  // namespace tamsel::app::indicator
