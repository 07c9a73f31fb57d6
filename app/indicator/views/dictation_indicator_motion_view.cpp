#include "app/indicator/views/dictation_indicator_motion_view.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>

#include <QAccessible>
#include <QAccessibleWidget>
#include <QCoreApplication>
#include <QEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPen>

#include "platform/ui/dynamic_color.h"

namespace tamsel::app::indicator {
namespace {

using Motion = DictationIndicatorMotion;
constexpr double firstTick = 1.0 / 60;
constexpr double shortestStep = 1.0 / 240;
constexpr double longestStep = 1.0 / 15;
constexpr auto tickInterval = std::chrono::nanoseconds(16'666'667);  // 60 frames a second

QPainterPath painterPath(const std::optional<Motion::Path>& path) {
  QPainterPath out;
  if (!path) return out;
  out.moveTo(path->start.x, path->start.y);
  for (const Motion::Cubic& c : path->segments)
    out.cubicTo(c.control1.x, c.control1.y, c.control2.x, c.control2.y, c.end.x, c.end.y);
  return out;
}

// The part of the path between the two fractions of its length (what a shape layer's strokeStart
// and strokeEnd show), as a fine polyline along it.
QPainterPath visiblePart(const QPainterPath& path, double start, double end) {
  if (start <= 0 && end >= 1) return path;
  QPainterPath part;
  if (path.isEmpty() || end <= start) return part;
  constexpr int samples = 48;
  for (int i = 0; i <= samples; ++i) {
    const QPointF point = path.pointAtPercent(std::clamp(start + (end - start) * i / samples, 0.0, 1.0));
    if (i == 0) part.moveTo(point);
    else part.lineTo(point);
  }
  return part;
}

QPen roundPen(QColor colour, double width) {
  QPen pen(colour, width);
  pen.setCapStyle(Qt::RoundCap);
  pen.setJoinStyle(Qt::RoundJoin);
  return pen;
}

QColor withAlpha(QColor colour, double alpha) {
  colour.setAlphaF(static_cast<float>(std::clamp(alpha, 0.0, 1.0)));
  return colour;
}

// A soft glow around a stroked path: a few wider, fainter passes out to `radius`.
void drawGlow(QPainter& painter, const QPainterPath& path, QColor colour, double lineWidth, double radius, double strength) {
  constexpr int passes = 4;
  for (int k = passes; k >= 1; --k) {
    const double spread = radius * k / passes;
    painter.setPen(roundPen(withAlpha(colour, strength * (1.0 - 0.7 * k / passes) / 2), lineWidth + spread));
    painter.drawPath(path);
  }
}

// The indicator is a busy indicator to assistive technology: Qt's nearest role is an
// indeterminate progress bar (no value interface), which screen readers announce as busy.
QAccessibleInterface* indicatorAccessible(const QString&, QObject* object) {
  auto* view = dynamic_cast<DictationIndicatorMotionView*>(object);
  return view ? new QAccessibleWidget(view, QAccessible::ProgressBar) : nullptr;
}

std::string formatted(const char* pattern, auto... values) {
  char buffer[160];
  std::snprintf(buffer, sizeof buffer, pattern, values...);
  return buffer;
}

}  // namespace

DictationIndicatorMotionView::DictationIndicatorMotionView(DictationIndicatorPhase phase,
                                                           DictationIndicatorFrequencyLevels levels, std::uint64_t seed,
                                                           Environment environment, QWidget* parent)
    : QWidget(parent), environment_(std::move(environment)) {
  motion_ = std::make_unique<Motion>(phase, levels, seed, environment_.displayAccessibility().reduceMotion);
  motion_->fadesOut = true;
  static const bool accessibleFactory = (QAccessible::installFactory(indicatorAccessible), true);
  (void)accessibleFactory;
  setObjectName("dictationIndicator");
  setAttribute(Qt::WA_NoSystemBackground);
  setAttribute(Qt::WA_TranslucentBackground);
  setAutoFillBackground(false);
  resize(sizeHint());  // the panel's content size until the owner sets another
  updateAccessibilityLabel(phase);
  updateLayerColors();
}

DictationIndicatorMotionView::~DictationIndicatorMotionView() = default;

QString DictationIndicatorMotionView::accessibilityLabel(DictationIndicatorPhase phase) {
  switch (phase.kind) {
    case DictationIndicatorPhase::Kind::listening:
      return QCoreApplication::translate("DictationIndicator", "Tamsel is listening", "Screen-reader label of the dictation indicator.");
    case DictationIndicatorPhase::Kind::markedText:
      return QCoreApplication::translate("DictationIndicator", "Tamsel is dictating", "Screen-reader label of the dictation indicator.");
    case DictationIndicatorPhase::Kind::finalizing:
      return phase.submitPending
                 ? QCoreApplication::translate(
                       "DictationIndicator", "Tamsel is finalizing and will submit",
                       "Screen-reader label of the dictation indicator: finishing the text, then pressing Return to send.")
                 : QCoreApplication::translate("DictationIndicator", "Tamsel is finalizing",
                                               "Screen-reader label of the dictation indicator: finishing the text.");
  }
  return {};
}

void DictationIndicatorMotionView::updateAccessibilityLabel(DictationIndicatorPhase phase) {
  setAccessibleName(accessibilityLabel(phase));
}

bool DictationIndicatorMotionView::pillShown() const {
  if (pillOverride) return *pillOverride;
  return environment_.pillEnabled ? environment_.pillEnabled() : environment_.isCanary;
}

void DictationIndicatorMotionView::updateLayerColors() {
  const bool increaseContrast = environment_.displayAccessibility().increaseContrast;
  dark_ = pillShown() || platform::ui::appearanceOf(*this) == platform::ui::Appearance::dark;
  haloColour_ = dark_ ? QColor(Qt::black) : QColor(Qt::white);
  strokeColour_ = dark_ ? QColor(Qt::white) : QColor(Qt::black);
  haloStrokeAlpha_ = increaseContrast ? 0.6 : 0.3;
  haloShadowOpacity_ = increaseContrast ? 1.0 : 0.9;
  haloLineWidth_ = increaseContrast ? 4.35 : 3.35;
  haloShadowRadius_ = increaseContrast ? 8 : 10;
  applyCurrentFrame();
}

void DictationIndicatorMotionView::applyCurrentFrame() { apply(motion_->frame(), QRectF(rect())); }

void DictationIndicatorMotionView::apply(const Motion::Frame& frame, QRectF bounds) {
  const Motion::Rect rect{bounds.x(), bounds.y(), bounds.width(), bounds.height()};
  const QPointF mid = bounds.center();
  PaintLayers& l = layers_;
  l.pillShown = pillShown();
  l.pill = QPainterPath();
  if (l.pillShown) l.pill.addRoundedRect(QRectF(mid.x() - 22, mid.y() - 14, 44, 28), 14, 14);
  l.pillOpacity = frame.opacity;
  for (std::size_t i = 0; i < 3; ++i) {
    const QPainterPath path =
        i < frame.paths.size() ? painterPath(Motion::path(frame.paths[i], rect, frame.scale)) : QPainterPath();
    Halo& halo = l.halos[i];
    halo.path = path;
    halo.strokeStart = frame.strokeStart;
    halo.strokeEnd = frame.strokeEnd;
    halo.opacity = l.pillShown ? 0 : frame.opacity;
    halo.colour = withAlpha(haloColour_, haloStrokeAlpha_);
    halo.lineWidth = haloLineWidth_;
    halo.shadowRadius = haloShadowRadius_;
    halo.hasShadowPath = frame.strokeStart == 0 && frame.strokeEnd == 1 && !path.isEmpty();
    halo.shadowOpacity = halo.hasShadowPath ? haloShadowOpacity_ * haloStrokeAlpha_ : haloShadowOpacity_;
    Stroke& stroke = l.strokes[i];
    stroke.path = path;
    stroke.strokeStart = frame.strokeStart;
    stroke.strokeEnd = frame.strokeEnd;
    stroke.opacity = frame.opacity;
    stroke.colour = strokeColour_;
  }
  l.canaryShown = environment_.isCanary;
  l.canaryDot = QPainterPath();
  l.canaryDot.addEllipse(QPointF(mid.x() + (l.pillShown ? 14 : 18), mid.y()), 2, 2);
  l.canaryOpacity = frame.opacity;
  l.canaryOutline = dark_ ? std::nullopt : std::optional<QColor>(withAlpha(Qt::black, 0.35));
  update();
  if (frameApplied) frameApplied();
}

void DictationIndicatorMotionView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const PaintLayers& l = layers_;
  if (l.pillShown) {
    painter.setOpacity(l.pillOpacity);
    // The pill's drop shadow: a faint copy one point lower, then the capsule itself.
    painter.setPen(Qt::NoPen);
    painter.setBrush(withAlpha(Qt::black, 0.25 / 2));
    painter.drawPath(l.pill.translated(0, 1));
    painter.drawPath(l.pill.translated(0, 2));
    painter.setBrush(platform::ui::rgb(0x1D1D1F, 0.92));
    painter.setPen(QPen(withAlpha(Qt::white, 0.12), 0.5));
    painter.drawPath(l.pill);
  }
  painter.setBrush(Qt::NoBrush);
  for (const Halo& halo : l.halos) {
    if (halo.path.isEmpty() || halo.opacity <= 0) continue;
    const QPainterPath shown = visiblePart(halo.path, halo.strokeStart, halo.strokeEnd);
    painter.setOpacity(halo.opacity);
    // With the whole outline as its shadow path the opacity already includes the stroke's alpha;
    // without, the shadow takes the stroke's alpha from the stroke itself.
    const double glow = halo.hasShadowPath ? halo.shadowOpacity : halo.shadowOpacity * halo.colour.alphaF();
    drawGlow(painter, shown, withAlpha(halo.colour, 1), halo.lineWidth, halo.shadowRadius, glow);
    painter.setPen(roundPen(halo.colour, halo.lineWidth));
    painter.drawPath(shown);
  }
  for (const Stroke& stroke : l.strokes) {
    if (stroke.path.isEmpty() || stroke.opacity <= 0) continue;
    painter.setOpacity(stroke.opacity);
    painter.setPen(roundPen(stroke.colour, stroke.lineWidth));
    painter.drawPath(visiblePart(stroke.path, stroke.strokeStart, stroke.strokeEnd));
  }
  if (l.canaryShown) {
    painter.setOpacity(l.canaryOpacity);
    painter.setBrush(QColor(245, 217, 10));
    painter.setPen(l.canaryOutline ? QPen(*l.canaryOutline, 0.5) : QPen(Qt::NoPen));
    painter.drawPath(l.canaryDot);
  }
}

double DictationIndicatorMotionView::seconds() const {
  return std::chrono::duration<double>(environment_.clock.now().time_since_epoch()).count();
}

void DictationIndicatorMotionView::displayLinkDidFire(double now, double targetTimestamp) {
  double dt = firstTick;
  if (!lastTimestamp_) {
    frameStats_.startedAt = now;
  } else {
    dt = now - *lastTimestamp_;
    frameStats_.frames += 1;
    const double interval = targetTimestamp - now;
    if (interval > 0 && 1.5 * interval < dt) frameStats_.late += 1;
    frameStats_.worstMs = std::max(frameStats_.worstMs, dt * 1000);
    if (dt * 1000 >= 50 && environment_.log)
      environment_.log(formatted("\u23F3 INDICATOR STALL: caret %d ms between frames", static_cast<int>(dt * 1000)));
  }
  lastTimestamp_ = now;
  motion_->step(std::clamp(dt, shortestStep, longestStep));
  applyCurrentFrame();
}

void DictationIndicatorMotionView::startDisplayLink() {
  if (ticker_) return;
  ticker_ = std::make_unique<platform::ui::FrameTicker>(environment_.clock, environment_.queue, tickInterval);
  ticker_->start([this] {
    const double now = seconds();
    displayLinkDidFire(now, now + std::chrono::duration<double>(tickInterval).count());
  });
}

void DictationIndicatorMotionView::stopDisplayLink() {
  ticker_.reset();
  logFrameStats();
  lastTimestamp_.reset();
}

void DictationIndicatorMotionView::logFrameStats() {
  if (frameStats_.frames > 0 && frameStats_.startedAt && lastTimestamp_ && environment_.log)
    environment_.log(formatted("INDICATOR FRAMES: caret frames=%lld late=%lld worst_ms=%d seconds=%.1f",
                               frameStats_.frames, frameStats_.late, static_cast<int>(frameStats_.worstMs),
                               *lastTimestamp_ - *frameStats_.startedAt));
  frameStats_ = {};
}

void DictationIndicatorMotionView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  applyCurrentFrame();
}

void DictationIndicatorMotionView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  startDisplayLink();
}

void DictationIndicatorMotionView::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  stopDisplayLink();
}

void DictationIndicatorMotionView::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) updateLayerColors();
}

void DictationIndicatorMotionView::mousePressEvent(QMouseEvent* event) {
  QWidget* top = window();
  if (event->button() != Qt::LeftButton || !top || !top->isVisible()) return;
  drag_ = Drag{event->globalPosition(), QPointF(top->pos())};
  if (mouseInteractionBegan) mouseInteractionBegan();
}

void DictationIndicatorMotionView::mouseMoveEvent(QMouseEvent* event) {
  if (!drag_) return;
  window()->move((drag_->windowOrigin + (event->globalPosition() - drag_->pressGlobal)).toPoint());
}

void DictationIndicatorMotionView::mouseReleaseEvent(QMouseEvent* event) {
  if (!drag_ || event->button() != Qt::LeftButton) return;
  const QPointF origin(window()->pos());
  const QPointF moved = origin - drag_->windowOrigin;
  drag_.reset();
  if (mouseInteractionEnded) mouseInteractionEnded(origin, std::hypot(moved.x(), moved.y()) >= 2);
}

}  // namespace tamsel::app::indicator
