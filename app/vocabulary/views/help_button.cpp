#include "app/vocabulary/views/help_button.h"

#include <QCoreApplication>
#include <QPainter>
#include <QVBoxLayout>

#include "app/views/kit/tamsel_font.h"
#include "app/views/kit/palette.h"
#include "platform/ui/drawn_parts.h"
#include "platform/ui/padded_style.h"
#include "platform/ui/focus_ring.h"
#include "platform/ui/window_helpers.h"

namespace tamsel::app::vocabulary {

using views::Ov;

HelpButton::HelpButton(Content content, QWidget* parent) : QAbstractButton(parent), content_(std::move(content)) {
  setObjectName("helpButton");
  setFixedSize(side, side);
  setCursor(Qt::PointingHandCursor);
  setAccessibleName(QCoreApplication::translate("HelpButton", "Help"));
  platform::ui::markDrawnEdge(*this);  // its ring is the button's shape
  connect(this, &QAbstractButton::clicked, this, [this] { toggle(); });
}

void HelpButton::toggle() {
  if (popover_) {
    popover_->close();
    return;
  }
  auto* page = new QWidget;
  page->setObjectName("helpPopover");
  page->setFixedWidth(popoverWidth);
  auto* layout = new QVBoxLayout(page);
  layout->setContentsMargins(padding, padding, padding, padding);
  if (QWidget* content = content_ ? content_() : nullptr) layout->addWidget(content, 0, Qt::AlignLeft | Qt::AlignTop);
  popover_ = platform::ui::showPopover(*this, page);
}

void HelpButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF circle = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);  // the ring drawn inside
  // The button's shape in the style's button edge: a thin ring's pixels only blend into it, and the
  // field edge's 3:1 came out 2.3:1 on the screen.
  painter.setPen(QPen(platform::ui::PaddedStyle::buttonEdgeColour(palette()), 1));
  painter.setBrush(Ov::sheet().resolve(*this));
  painter.drawEllipse(circle);
  painter.setPen(Ov::ink(0.7).resolve(*this));
  painter.setFont(views::TamselFont::ctFont(12, 600));
  painter.drawText(rect(), Qt::AlignCenter, QStringLiteral("?"));
  platform::ui::drawFocusRing(painter, *this, QRectF(rect()), side / 2.0);
}

}  // namespace tamsel::app::vocabulary
