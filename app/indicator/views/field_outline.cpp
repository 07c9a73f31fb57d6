#include "app/indicator/views/field_outline.h"

#include <algorithm>
#include <cmath>

#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "app/views/kit/palette.h"

namespace tamsel::app::indicator {
namespace {

constexpr double inset = 8;

// The stroke with its accent glow (shadow opacity 0.5, radius 4, no offset).
class RingView final : public QWidget {
 public:
  explicit RingView(const FieldOutline& outline) : outline_(outline) { setAttribute(Qt::WA_TranslucentBackground); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const Rect r = outline_.outlineRect();
    const double radius = outline_.cornerRadius();
    QColor accent = views::TamselTheme::accent().light;
    for (int spread = 4; spread >= 1; --spread) {  // the soft glow, widest first
      QColor glow = accent;
      glow.setAlphaF(0.5 * 0.25 * (5 - spread) / 4);
      painter.setPen(QPen(glow, 2 + spread));
      painter.drawRoundedRect(QRectF(r.x, r.y, r.width, r.height), radius, radius);
    }
    accent.setAlphaF(0.85);
    painter.setPen(QPen(accent, 2));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(QRectF(r.x, r.y, r.width, r.height), radius, radius);
  }

 private:
  const FieldOutline& outline_;
};

}  // namespace

FieldOutline::FieldOutline(std::function<PanelSpace()> space) : space_(std::move(space)) {}
FieldOutline::~FieldOutline() = default;

void FieldOutline::makePanel() {
  panel_ = std::make_unique<CaretPanel>(space_, CaretPanel::Style{.shadow = false, .ignoresMouse = true});
  panel_->setObjectName("fieldOutline");
  auto* layout = new QVBoxLayout(panel_.get());
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(new RingView(*this));
}

void FieldOutline::show(const Rect& field) {
  const double minX = std::floor(field.minX() - inset), minY = std::floor(field.minY() - inset);
  const Rect frame{minX, minY, std::ceil(field.maxX() + inset) - minX, std::ceil(field.maxY() + inset) - minY};
  if (shown_ == frame && panel_ && panel_->isVisible()) return;
  if (!panel_) makePanel();
  panel_->setFrame(frame);
  panel_->update();
  if (!panel_->isVisible()) panel_->orderFront();
  shown_ = frame;
}

void FieldOutline::hide() {
  if (panel_) panel_->orderOut();
  shown_.reset();
}

Rect FieldOutline::outlineRect() const {
  const Rect frame = shown_.value_or(Rect{});
  return {inset, inset, std::max(0.0, frame.width - 2 * inset), std::max(0.0, frame.height - 2 * inset)};
}

double FieldOutline::cornerRadius() const { return std::min(outlineRect().height / 2, 12.0); }

}  // namespace tamsel::app::indicator
