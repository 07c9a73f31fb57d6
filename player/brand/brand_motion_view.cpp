#include "player/brand/brand_motion_view.h"

#include <chrono>

#include <QPainter>
#include <QPainterPath>

#include "platform/ui/frame_ticker.h"

namespace tamsel::player::brand {
namespace {
double steadySeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}
}  // namespace

BrandMotionView::BrandMotionView(double side, QColor color, std::function<double()> now, bool reduceMotion,
                                 QWidget* parent)
    : QWidget(parent), side_(side), color_(color), now_(now ? std::move(now) : steadySeconds), reduceMotion_(reduceMotion) {
  setObjectName("brandMotion");
  setAccessibleName("Working");
  setAttribute(Qt::WA_TranslucentBackground);
  setFixedSize(sizeHint());
  timer_.setInterval(std::chrono::duration_cast<std::chrono::milliseconds>(platform::ui::FrameTicker::screenInterval()));
  QObject::connect(&timer_, &QTimer::timeout, this, [this] { advance(); });
}

std::unique_ptr<BrandMotionView> BrandMotionView::still(double seconds, double side, QColor color, QWidget* parent) {
  auto view = std::make_unique<BrandMotionView>(side, color, nullptr, false, parent);
  view->frozen_ = true;
  view->frame_ = BrandMotionClock::still(seconds);
  view->setAccessibleName({});
  return view;
}

QSize BrandMotionView::sizeHint() const {
  const int whole = static_cast<int>(std::ceil(side_));
  return {whole, whole};
}

void BrandMotionView::advance() {
  if (frozen_) return;
  frame_ = clock_.frame(now_(), reduceMotion_);
  update();
}

void BrandMotionView::showEvent(QShowEvent*) {
  if (frozen_) return;
  if (!frame_) advance();
  timer_.start();
}

void BrandMotionView::hideEvent(QHideEvent*) { timer_.stop(); }

void BrandMotionView::draw(QPainter& painter, const BrandMotionCore::Frame& frame, double side, const QColor& color) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  QColor stroke = color;
  stroke.setAlphaF(static_cast<float>(color.alphaF() * frame.opacity));
  QPen pen(stroke, side * 2.35 / 24, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  pen.setMiterLimit(10);
  painter.setPen(pen);
  painter.setBrush(Qt::NoBrush);
  for (const auto& points : frame.paths) {
    const auto outline = BrandMotionCore::path(points, 0, 0, side, side, side * frame.scale / 24);
    if (!outline) continue;
    QPainterPath path({outline->start.x, outline->start.y});
    for (const auto& s : outline->segments)
      path.cubicTo(s.control1.x, s.control1.y, s.control2.x, s.control2.y, s.end.x, s.end.y);
    // The model's trim range is always 0…1 here; the whole outline is stroked.
    painter.drawPath(path);
  }
  painter.restore();
}

void BrandMotionView::paintEvent(QPaintEvent*) {
  if (!frame_) return;
  QPainter painter(this);
  const double side = side_;
  painter.translate((width() - side) / 2, (height() - side) / 2);
  draw(painter, *frame_, side, color_);
}

}  // namespace tamsel::player::brand
