#include "app/windows/status_bar_controller.h"

#include <cmath>

#include <QGuiApplication>
#include <QKeyEvent>
#include <QScreen>

#include "app/state/app_state.h"
#include "app/views/kit/appearance.h"
#include "app/views/kit/menu_bar_mark.h"
#include "common/tamsel_log.h"
#include "platform/ui/window_helpers.h"

namespace tamsel::app::windows {

StatusBarController::StatusBarController(Surroundings surroundings)
    : s_(std::move(surroundings)), pulse_(s_.clock, s_.main, platform::Clock::durationOf(pulseStep)) {
  if (s_.markName.empty()) s_.markName = views::MenuBarMark::name();
  s_.tray.onClick = [this] { handleClick(); };
  auto onMain = platform::session::deliverOn(s_.main);
  std::weak_ptr<bool> alive = alive_;
  auto guarded = [alive](auto body) {
    return [alive, body](const platform::session::Notification&) {
      if (alive.lock()) body();
    };
  };
  observers_.push_back(s_.center.addObserver(std::string(AppState::stateChangedNotification), onMain,
                                             guarded([this] { updateIcon(); })));
  applyVisibility();
  observers_.push_back(s_.center.addObserver(std::string(views::Appearance::changedNotification), onMain,
                                             guarded([this] { applyVisibility(); })));
  observers_.push_back(s_.center.addObserver(std::string(AppState::openMainWindowRequest), onMain, guarded([this] {
                                               closePanel();
                                               s_.windows.open("open request");
                                             })));
  updateIcon();
}

StatusBarController::~StatusBarController() {
  *alive_ = false;
  alive_.reset();
  for (const auto& token : observers_) s_.center.removeObserver(token);
  closePanel();
  s_.tray.onClick = nullptr;
}

void StatusBarController::applyVisibility() {
  s_.tray.setVisible(views::Appearance::showInMenuBar(s_.standard));
}

void StatusBarController::updateIcon() {
  auto state = s_.appState.lock();
  if (!state) return;
  const ModelStatus& status = state->modelStatus();
  const bool ready = state->imeReady() && status.kind == ModelStatus::Kind::loaded;
  if (isBusy(status)) {
    s_.tray.setOpacity(1.0);
    if (!pulse_.running()) {
      pulse_.start([this] {
        busyPulsePhase_ += pulseStep;
        renderIcon();
      });
    }
  } else {
    s_.tray.setOpacity(ready || status.kind == ModelStatus::Kind::error ? 1.0 : 0.4);
    if (pulse_.running()) {
      pulse_.stop();
      busyPulsePhase_ = 0;
      renderIcon();
    }
  }
  if (shownRecordingDot_ != state->recordDictations()) {
    shownRecordingDot_ = state->recordDictations();
    renderIcon();
  }
  const double target = state->serviceIsDictating() ? 1 : 0;
  if (std::abs(animationProgress_ - target) > 0.01) {
    animationProgress_ = target;
    renderIcon();
  }
  // A change the four triggers miss (loaded to failed, one busy state to another) is drawn at once
  // too, rather than at the next trigger or tick.
  if (!sameDrawing(statusGlyph(inputs(*state)), glyph_)) renderIcon();
}

StatusInputs StatusBarController::inputs(const AppState& state) const {
  return {.status = state.modelStatus(),
          .recordDictations = state.recordDictations(),
          .animationProgress = animationProgress_,
          .busyPulsePhase = busyPulsePhase_};
}

bool StatusBarController::sameDrawing(const StatusGlyph& a, const StatusGlyph& b) {
  // The pulse's alpha moves with every tick and is not a change of drawing.
  return a.drawing == b.drawing && a.badge.colour == b.badge.colour && a.badge.fraction == b.badge.fraction &&
         a.animationProgress == b.animationProgress;
}

std::optional<QImage> StatusBarController::baseGlyph() const {
  const QScreen* screen = QGuiApplication::primaryScreen();
  return views::MenuBarMark::image(s_.markName, 1.25, screen != nullptr ? screen->devicePixelRatio() : 1.0);
}

void StatusBarController::renderIcon() {
  const auto base = baseGlyph();
  if (!base) return;
  auto state = s_.appState.lock();
  glyph_ = statusGlyph(state ? inputs(*state) : StatusInputs{.animationProgress = animationProgress_});
  s_.tray.setImage(drawStatusGlyph(glyph_, *base, platform::ui::TrayItem::templateTint()));
  ++renders_;
}

void StatusBarController::handleClick() {
  if (panel_ && panel_->isVisible()) {
    s_.textLog("MENUBAR: click → closing panel");
    closePanel();
  } else {
    s_.textLog("MENUBAR: click → opening panel");
    showPanel();
  }
}

void StatusBarController::showPanel() {
  auto state = s_.appState.lock();
  if (!state) {
    s_.textLog(std::string("MENUBAR: showPanel guard failed (appState=") + common::flag(false) + ", button=" + common::flag(true) + ")");
    return;
  }
  closePanel();
  QWidget* content = s_.panelContent ? s_.panelContent(*state) : placeholderContent("Tamsel");
  panel_ = std::make_unique<MenuBarPanel>(content);
  positionPanel();
  s_.textLog("MENUBAR: panel created, making visible");
  panel_->present();
  panel_->onContentResized = [this] { positionPanel(); };
  panel_->onKey = [this](QKeyEvent& event) {
    if (event.key() != Qt::Key_Escape) return false;
    // Closing deletes the panel: after this event has been handled.
    s_.main.async([this, alive = std::weak_ptr<bool>(alive_)] {
      if (alive.lock()) closePanel();
    });
    return true;
  };
  // Losing activation (a click outside on a desktop without a global monitor) closes it too.
  panel_->onDeactivated = [this, alive = std::weak_ptr<bool>(alive_)] {
    s_.main.async([this, alive] {
      if (alive.lock()) closePanel();
    });
  };
  if (s_.workspace != nullptr) {
    globalMonitor_ = s_.workspace->addGlobalMouseDownMonitor(
        platform::session::deliverOn(s_.main), [this, alive = std::weak_ptr<bool>(alive_)](const auto& event) {
          if (alive.lock() && event.button <= 1) closePanel();
        });
  }
}

void StatusBarController::positionPanel() {
  if (!panel_) return;
  const QRect item = s_.tray.geometry();
  const QSize size = panel_->fittingSize();
  // Centred under the item, 4 points below it (above it when the tray sits at the screen's foot), and
  // kept inside the screen's available area, so that no edge of the panel is cut by the screen.
  QRect frame(QPoint(item.left() + item.width() / 2 - size.width() / 2, item.top() + item.height() + 4), size);
  const QRect kept = platform::ui::keptOnScreen(frame);
  if (kept.top() < frame.top()) frame.moveBottom(item.top() - 4);
  panel_->setGeometry(platform::ui::keptOnScreen(frame));
}

void StatusBarController::closePanel() {
  if (!panel_) return;
  panel_->onDeactivated = nullptr;
  panel_->onContentResized = nullptr;
  panel_->hide();
  panel_.reset();
  if (globalMonitor_ && s_.workspace != nullptr) s_.workspace->removeMonitor(*globalMonitor_);
  globalMonitor_.reset();
}

}  // namespace tamsel::app::windows
