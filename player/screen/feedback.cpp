#include "player/screen/feedback.h"

#include <algorithm>
#include <cmath>

#include <QMouseEvent>
#include <QPainter>

#include "platform/ui/symbols.h"
#include "player/brand/brand.h"

namespace tamsel::player::screen {

double ToggleFlash::progress(double elapsed) {
  const double t = std::clamp(elapsed / duration, 0.0, 1.0);
  return 1 - (1 - t) * (1 - t);
}

void HoldPress::press(double at, double x, double y) {
  pressed_ = true;
  ramping_ = false;
  at_ = at;
  x_ = x;
  y_ = y;
}

HoldPress::Outcome HoldPress::move(double x, double y) {
  if (!pressed_ || ramping_ || std::hypot(x - x_, y - y_) <= travel) return Outcome::none;
  pressed_ = false;
  return Outcome::tap;
}

HoldPress::Outcome HoldPress::tick(double at) {
  if (!pressed_ || ramping_ || at - at_ < minimum) return Outcome::none;
  ramping_ = true;
  return Outcome::holdBegin;
}

HoldPress::Outcome HoldPress::release() {
  if (!pressed_) return Outcome::none;
  pressed_ = false;
  if (ramping_) {
    ramping_ = false;
    return Outcome::holdEnd;
  }
  return Outcome::tap;
}

namespace {

// The glyph in `colour`, softened over about `blur` points: drawn on a margin of twice the blur,
// shrunk by half the blur with smoothing and grown back (an average over the shrunk cells).
// The image is the glyph's square grown by the margin on every side.
QImage softShadow(const char* symbol, int side, int blur, const QColor& colour) {
  const int margin = 2 * blur;
  QImage canvas(side + 2 * margin, side + 2 * margin, QImage::Format_ARGB32_Premultiplied);
  canvas.fill(Qt::transparent);
  QPainter painter(&canvas);
  painter.drawPixmap(margin, margin, platform::ui::symbolPixmap(symbol, side, colour));
  painter.end();
  const int step = std::max(2, blur / 2);
  const QImage shrunk = canvas.scaled(std::max(1, canvas.width() / step), std::max(1, canvas.height() / step),
                                      Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  return shrunk.scaled(canvas.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

}  // namespace

CenterPlayGlyph::CenterPlayGlyph(bool playing, double size, QWidget* parent)
    : QWidget(parent), playing_(playing), size_(size) {
  setFixedSize(int(2 * size), int(2 * size));
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

void CenterPlayGlyph::setPlaying(bool playing) {
  if (playing_ == playing) return;
  playing_ = playing;
  update();
}

void CenterPlayGlyph::draw(QPainter& painter, const QRectF& frame, bool playing, double size, double opacity) {
  const int side = int(std::round(size));
  const char* symbol = playing ? "pause.fill" : "play.fill";
  const QPointF corner = frame.center() - QPointF(side / 2.0, side / 2.0);
  painter.save();
  painter.setOpacity(opacity);
  // The two soft ink shadows at their blur radii and opacities (the glyph merely drawn larger in
  // ink read as dark blocks behind the pause bars).
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  for (auto [alpha, blur] : {std::pair{0.45, 3}, std::pair{0.4, 14}})
    painter.drawImage(corner - QPointF(2 * blur, 2 * blur), softShadow(symbol, side, blur, brand::withOpacity(brand::ink(), alpha)));
  painter.drawPixmap(corner, platform::ui::symbolPixmap(symbol, side, Qt::white));
  painter.restore();
}

void CenterPlayGlyph::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  draw(painter, rect(), playing_, size_);
}

ToggleFeedback::ToggleFeedback(platform::Clock& clock, bool reduceMotion, QWidget* parent)
    : QWidget(parent), wakes_(*this, clock), reduceMotion_(reduceMotion) {
  setObjectName("toggleFeedback");
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setFixedSize(132, 132);  // room for the glyph's 1.5 scale
}

double ToggleFeedback::progress() const { return started_ ? ToggleFlash::progress(wakes_.now() - *started_) : 1; }

void ToggleFeedback::toggled(bool toPlaying) {
  toPlaying_ = toPlaying;
  started_ = wakes_.now();
  update();
  frame();
}

void ToggleFeedback::frame() {
  if (progress() >= 1) return update();
  // About 60 frames a second on the injected clock until the flash is over.
  wakes_.after(1.0 / 60, [this] {
    update();
    frame();
  });
}

void ToggleFeedback::paintEvent(QPaintEvent*) {
  const double p = progress();
  if (p >= 1) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  const QPointF centre = QRectF(rect()).center();
  const double scale = ToggleFlash::scale(p, reduceMotion_);
  painter.translate(centre);
  painter.scale(scale, scale);
  painter.translate(-centre);
  CenterPlayGlyph::draw(painter, rect(), !toPlaying_, 44, ToggleFlash::opacity(p));
}

HoldSeekButton::HoldSeekButton(platform::Clock& clock, std::string symbol, double size, std::function<void()> tap,
                               std::function<void()> holdBegin, std::function<void()> holdEnd, QWidget* parent)
    : QWidget(parent),
      wakes_(*this, clock),
      symbol_(std::move(symbol)),
      size_(size),
      tap_(std::move(tap)),
      holdBegin_(std::move(holdBegin)),
      holdEnd_(std::move(holdEnd)) {
  setFixedSize(sizeHint());
}

QSize HoldSeekButton::sizeHint() const { return {int(size_ + 22), int(size_ + 22)}; }

void HoldSeekButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const int side = int(std::round(size_));
  painter.drawPixmap(QRect((width() - side) / 2, (height() - side) / 2, side, side),
                     platform::ui::symbolPixmap(symbol_, side, brand::text()));
}

void HoldSeekButton::run(HoldPress::Outcome outcome) {
  using O = HoldPress::Outcome;
  const std::function<void()>* action = outcome == O::tap         ? &tap_
                                        : outcome == O::holdBegin ? &holdBegin_
                                        : outcome == O::holdEnd   ? &holdEnd_
                                                                  : nullptr;
  if (action && *action) (*action)();
}

void HoldSeekButton::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
  rule_.press(wakes_.now(), event->position().x(), event->position().y());
  const int token = ++pressToken_;
  wakes_.after(HoldPress::minimum, [this, token] {
    if (token == pressToken_) run(rule_.tick(wakes_.now()));
  });
}

void HoldSeekButton::mouseMoveEvent(QMouseEvent* event) {
  run(rule_.move(event->position().x(), event->position().y()));
}

void HoldSeekButton::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QWidget::mouseReleaseEvent(event);
  ++pressToken_;
  run(rule_.release());
}

}  // namespace tamsel::player::screen
