#include "app/settings/views/pages/language_code.h"

#include <algorithm>
#include <cmath>

#include <QPainter>

#include "app/views/kit/palette.h"
#include "platform/ui/drawn_parts.h"
#include "platform/ui/dynamic_color.h"

namespace tamsel::app::settings_pages {

using views::TamselTheme;

LanguageCode::LanguageCode(std::string code, bool primary, QWidget* parent)
    : QWidget(parent), shown_(QString::fromStdString(code).toUpper()), primary_(primary) {
  setObjectName("languageCode");
  QFont badge = font();
  badge.setPointSizeF(10.5);
  badge.setBold(true);
  badge.setLetterSpacing(QFont::AbsoluteSpacing, 0.5);
  setFont(badge);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  platform::ui::markDrawnText(*this, QMargins(3, 3, 3, 3));  // its code is text: 4.5:1 on the badge's fill
}

QSize LanguageCode::sizeHint() const {
  const double text = QFontMetricsF(font()).horizontalAdvance(shown_);
  return {static_cast<int>(std::ceil(std::max(30.0, text + 12))), 22};
}

void LanguageCode::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const auto appearance = platform::ui::appearanceOf(*this);
  QColor fill = primary_ ? TamselTheme::accent().resolve(appearance) : QColor(0x8E8E93);
  fill.setAlphaF(primary_ ? 0.18 : 0.16);
  painter.setPen(Qt::NoPen);
  painter.setBrush(fill);
  painter.drawRoundedRect(QRectF(rect()), 6, 6);
  // The primary ink, not the secondary: on a highlighted suggestion's amber the secondary fell to
  // 4.2:1 in the dark appearance.
  painter.setPen((primary_ ? TamselTheme::accentDeep() : TamselTheme::text()).resolve(appearance));
  painter.drawText(rect(), Qt::AlignCenter, shown_);
}

}  // namespace tamsel::app::settings_pages
