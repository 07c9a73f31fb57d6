#include "player/stats/views/stats_overlay_host.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include <QApplication>
#include <QClipboard>
#include <QEasingCurve>
#include <QGraphicsOpacityEffect>
#include <QKeyEvent>
#include <QWidget>

#include "platform/base/check.h"
#include "platform/ui/window_helpers.h"
#include "platform/ui/frame_ticker.h"

namespace tamsel::player::stats_views {
namespace {

using Level = StatsOverlayState::Level;

// Section n of an Alt-digit press: the key of digit 1 to 7, or a character Option types on a Mac
// layout for those keys ("¡" is 1, "¶" is 7); 0 for anything else.
int foldSection(const QKeyEvent& event) {
  if (event.key() >= Qt::Key_1 && event.key() <= Qt::Key_7) return event.key() - Qt::Key_0;
  static const QString option = QStringLiteral("¡™£¢∞§¶");
  const QString text = event.text();
  if (text.size() == 1) {
    const auto at = option.indexOf(text);
    if (at >= 0) return static_cast<int>(at) + 1;
  }
  return 0;
}

// The overlay's animation curve: ease-out, as a cubic Bézier from (0, 0) through (0.58, 1).
double easeOut(double progress) {
  static const QEasingCurve curve = [] {
    QEasingCurve made(QEasingCurve::BezierSpline);
    made.addCubicBezierSegment({0, 0}, {0.58, 1}, {1, 1});
    return made;
  }();
  return curve.valueForProgress(progress);
}

bool plainI(const QKeyEvent& event) {
  return event.key() == Qt::Key_I && !(event.modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier));
}

}  // namespace

OptionKeyWatcher::OptionKeyWatcher(std::function<void(bool)> changed, QObject* parent)
    : QObject(parent), changed_(std::move(changed)) {
  qApp->installEventFilter(this);
}

OptionKeyWatcher::~OptionKeyWatcher() { qApp->removeEventFilter(this); }

bool OptionKeyWatcher::eventFilter(QObject*, QEvent* event) {
  switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease: {
      const auto* key = static_cast<QKeyEvent*>(event);
      // Alt's own events say what happens to it; the modifiers they carry are those from before.
      if (key->key() == Qt::Key_Alt)
        changed_(event->type() == QEvent::KeyPress);
      else
        changed_(key->modifiers().testFlag(Qt::AltModifier));
      break;
    }
    case QEvent::ApplicationDeactivate: changed_(false); break;
    default: break;
  }
  return false;  // passes every event on unchanged
}

StatsOverlayHost::StatsOverlayHost(QWidget& content, PlayerStats& stats, StatsOverlayState& state, Environment environment)
    : content_(content),
      stats_(stats),
      state_(state),
      factory_(std::move(environment.panel)),
      keys_(stats, state, environment.keys),
      watcher_([&state](bool held) { state.setSources(held); }),
      timing_(environment.keys),
      alive_(std::make_shared<StatsOverlayHost*>(this)) {
  TAMSEL_CHECK(factory_, "the statistics overlay needs its panel");
  observer_ = state_.changes().observe([this](StatsOverlayState::Field field) {
    if (field == StatsOverlayState::Field::level || field == StatsOverlayState::Field::scale) levelChanged();
  });
  content_.installEventFilter(this);
  levelChanged();
  if (content_.isVisible()) keys_.appeared();
}

StatsOverlayHost::~StatsOverlayHost() {
  *alive_ = nullptr;
  content_.removeEventFilter(this);
  state_.changes().remove(observer_);
  for (auto& t : transitions_) delete t.panel.data();
  delete panel_.data();
}

double StatsOverlayHost::now() const {
  return std::chrono::duration<double>(timing_.clock->now().time_since_epoch()).count();
}

void StatsOverlayHost::begin(QWidget& panel, bool entering) {
  // A panel that leaves while still entering starts its exit from fully shown.
  std::erase_if(transitions_, [&](const Transition& t) { return t.panel == &panel; });
  auto* fade = new QGraphicsOpacityEffect(&panel);
  fade->setOpacity(entering ? 0 : 1);
  panel.setGraphicsEffect(fade);
  transitions_.push_back({&panel, now(), entering});
  frame();
}

void StatsOverlayHost::frame() {
  const double at = now();
  if (resizing_) place();  // clears resizing_ once the height has arrived
  std::erase_if(transitions_, [&](Transition& t) {
    if (!t.panel) return true;
    const double progress = std::clamp((at - t.start) / transitionSeconds, 0.0, 1.0);
    const double shown = t.entering ? easeOut(progress) : 1 - easeOut(progress);
    static_cast<QGraphicsOpacityEffect*>(t.panel->graphicsEffect())->setOpacity(shown);
    t.panel->move(t.panel->x(), topInset + static_cast<int>(std::lround((1 - shown) * transitionDrop)));
    if (progress < 1) return false;
    if (t.entering)
      t.panel->setGraphicsEffect(nullptr);
    else
      delete t.panel.data();
    return true;
  });
  if ((transitions_.empty() && !resizing_) || framePending_) return;
  // The next frame at the display's pace, on the main actor.
  framePending_ = true;
  timing_.clock->wakeAt(timing_.clock->now() + platform::ui::FrameTicker::screenInterval(),
                       [alive = std::weak_ptr(alive_), main = timing_.main] {
                         main->executor().post([alive] {
                           auto self = alive.lock();
                           if (!self || !*self) return;
                           (*self)->framePending_ = false;
                           (*self)->frame();
                         });
                       });
}

double StatsOverlayHost::effectiveScale(Level level, double scale) {
  return level == Level::full ? std::max(scale * 0.8, 1.0) : scale;
}

void StatsOverlayHost::levelChanged() {
  const Level was = std::exchange(level_, state_.level());
  if (state_.level() == Level::off) {
    if (!panel_) return;
    panel_->removeEventFilter(this);
    panel_->setAttribute(Qt::WA_TransparentForMouseEvents);
    QWidget* leaving = panel_;
    panel_ = nullptr;
    begin(*leaving, false);
    return;
  }
  if (!panel_) {
    panel_ = factory_(stats_, state_, &content_);
    panel_->setObjectName("statsOverlay");
    panel_->installEventFilter(this);
    place();
    panel_->show();
    begin(*panel_, true);
    return;
  }
  if (was != level_) resizing_ = Resize{panel_->height(), now()};  // compact and full switched
  place();
  frame();
}

void StatsOverlayHost::setBottomReserve(int pixels) {
  if (pixels == bottomReserve_) return;
  bottomReserve_ = pixels;
  place();
}

void StatsOverlayHost::place() {
  if (!panel_) {
    resizing_.reset();
    return;
  }
  const double s = effectiveScale(state_.level(), state_.scale());
  const int bottom = std::max(bottomInset + heightMargin, bottomReserve_);
  const int maxHeight = static_cast<int>(std::max(content_.height() - topInset - bottom, 0) / s);
  const QSize hint = panel_->sizeHint();
  const int width = std::clamp(hint.width(), panel_->minimumWidth(), panel_->maximumWidth());
  // Full fills the height offered; compact is as tall as its content.
  int height = state_.level() == Level::full ? maxHeight : hint.height();
  if (resizing_) {
    const double progress = std::clamp((now() - resizing_->start) / transitionSeconds, 0.0, 1.0);
    if (progress < 1)
      height = resizing_->from + static_cast<int>(std::lround((height - resizing_->from) * easeOut(progress)));
    else
      resizing_.reset();
  }
  // While it enters, the transition keeps the panel's drop.
  const auto entering = std::ranges::find_if(transitions_, [&](const Transition& t) { return t.panel == panel_; });
  const int top = entering != transitions_.end() ? panel_->y() : topInset;
  panel_->setGeometry(content_.width() - trailingInset - width, top, width, height);
  // Over the content's layers, but never over a sheet or panel the content shows modally.
  platform::ui::raiseUnderModalLayers(*panel_);
}

bool StatsOverlayHost::eventFilter(QObject* watched, QEvent* event) {
  // The panel's content changed its size (a new sample, a folded section).
  if (watched == panel_ && event->type() == QEvent::LayoutRequest) place();
  if (watched != &content_) return false;
  switch (event->type()) {
    case QEvent::Show: keys_.appeared(); break;
    case QEvent::Resize:
    case QEvent::LayoutRequest: place(); break;
    case QEvent::KeyPress: return key(*static_cast<QKeyEvent*>(event), true);
    case QEvent::KeyRelease: return key(*static_cast<QKeyEvent*>(event), false);
    case QEvent::ShortcutOverride: {
      // Escape and the copy shortcut of a shown overlay are the overlay's, before any window shortcut.
      auto* key = static_cast<QKeyEvent*>(event);
      if (state_.level() != Level::off && (key->key() == Qt::Key_Escape || key->matches(QKeySequence::Copy))) {
        event->accept();
        return true;
      }
      break;
    }
    default: break;
  }
  return false;
}

bool StatsOverlayHost::key(QKeyEvent& event, bool press) {
  bool handled = false;
  if (plainI(event)) {
    // Repeats are left alone (X11 repeats a held key as press and release pairs).
    if (event.isAutoRepeat()) return false;
    handled = keys_.i(press, event.modifiers().testFlag(Qt::ShiftModifier) || event.text() == "I");
  } else if (!press) {
    return false;
  } else if (event.key() == Qt::Key_Escape) {
    handled = keys_.escape();
  } else if (event.matches(QKeySequence::Copy)) {
    if (const auto text = keys_.copyText()) {
      QGuiApplication::clipboard()->setText(QString::fromStdString(*text));
      handled = true;
    }
  } else if (const int n = foldSection(event); n > 0 && !event.isAutoRepeat()) {
    handled = keys_.fold(n, event.modifiers().testFlag(Qt::AltModifier));
  }
  if (handled) event.accept();
  return handled;
}

std::unique_ptr<StatsOverlayHost> statsOverlay(QWidget& content, PlayerStats* stats, StatsOverlayState* state,
                                               StatsOverlayHost::Environment environment) {
  if (!stats || !state) return nullptr;
  return std::make_unique<StatsOverlayHost>(content, *stats, *state, std::move(environment));
}

}  // namespace tamsel::player::stats_views
