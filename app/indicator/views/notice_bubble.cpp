#include "app/indicator/views/notice_bubble.h"

#include <algorithm>

#include <QPointer>
#include <QVBoxLayout>

#include "app/indicator/views/notice_view.h"
#include "platform/ui/compositing.h"

namespace tamsel::app::indicator {
namespace {

bool intersects(const Rect& a, const Rect& b) {
  return a.minX() < b.maxX() && b.minX() < a.maxX() && a.minY() < b.maxY() && b.minY() < a.maxY();
}

}  // namespace

NoticeBubble::NoticeBubble(IndicatorDesktop& desktop, platform::Clock& clock, platform::MainQueue& queue)
    : desktop_(desktop), hideTimer_(clock, queue) {}

NoticeBubble::~NoticeBubble() = default;

void NoticeBubble::show(const std::string& text, std::vector<NoticeAction> actions, const Rect& beside, Side side) {
  if (!panel_) {
    panel_ = std::make_unique<CaretPanel>([this] { return desktop_.panelSpace(); },
                                          CaretPanel::Style{.shadow = true, .ignoresMouse = false});
    panel_->setObjectName("noticeBubble");
    if (!platform::ui::compositing()) {
      // No compositor: the panel's clear pixels would show black, so it is opaque and the notice square.
      panel_->setAttribute(Qt::WA_TranslucentBackground, false);
      panel_->setAutoFillBackground(true);
    }
    new QVBoxLayout(panel_.get());
    panel_->layout()->setContentsMargins(0, 0, 0, 0);
  }
  const bool hasActions = !actions.empty();
  QPointer<CaretPanel> weakPanel = panel_.get();
  for (auto& action : actions) {
    action.perform = [weakPanel, perform = std::move(action.perform)] {
      if (weakPanel) weakPanel->orderOut();
      if (perform) perform();
    };
  }
  // The old content goes once its own click (which may be running now) has returned.
  while (auto* item = panel_->layout()->takeAt(0)) {
    if (auto* old = item->widget()) old->deleteLater();
    delete item;
  }
  auto* content = new NoticeView(text, actions, nullptr, panel_->testAttribute(Qt::WA_TranslucentBackground));
  panel_->layout()->addWidget(content);
  panel_->setIgnoresMouse(!hasActions);
  const QSize fitting = content->sizeHint();
  const double w = fitting.width(), h = fitting.height();

  // The caret's gap is the pill's (3 points of the caret's own, then 12).
  constexpr double caretGap = 15;
  const bool below = side == Side::belowCaret;
  double x = below ? beside.x + beside.width / 2 - w / 2 : beside.maxX() + 6;
  double y = below ? beside.minY() - caretGap - h : beside.minY() + beside.height / 2 - h / 2;
  const Rect grown{beside.x - 1, beside.y - 1, beside.width + 2, beside.height + 2};
  std::optional<IndicatorScreen> screen;
  for (auto& candidate : desktop_.screens()) {
    if (intersects(candidate.frame, grown)) {
      screen = candidate;
      break;
    }
  }
  if (!screen) screen = desktop_.mainScreen();
  if (screen) {
    const Rect& v = screen->visibleFrame;
    if (below) {
      if (y < v.minY()) y = beside.maxY() + caretGap;
      x = std::min(x, v.maxX() - w);
    } else if (v.maxX() < x + w) {
      x = beside.minX() - 6 - w;
    }
    x = std::max(x, v.minX());
    y = std::min(std::max(y, v.minY()), v.maxY() - h);
  }
  panel_->setFrame({x, y, w, h});
  panel_->orderFront();

  hideTimer_.start(platform::Clock::durationOf(hasActions ? actionSeconds : plainSeconds), [weakPanel] {
    if (weakPanel) weakPanel->orderOut();
  });
}

}  // namespace tamsel::app::indicator
