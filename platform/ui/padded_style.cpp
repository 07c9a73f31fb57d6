#include "platform/ui/padded_style.h"

#include <algorithm>
#include <cmath>

#include <QStyleOptionButton>

namespace tamsel::platform::ui {

QSize PaddedStyle::sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& contents,
                                    const QWidget* widget) const {
  QSize size = QProxyStyle::sizeFromContents(type, option, contents, widget);
  const auto* button = qstyleoption_cast<const QStyleOptionButton*>(option);
  if (type != CT_PushButton || button == nullptr || button->text.isEmpty() ||
      button->features.testFlag(QStyleOptionButton::Flat))
    return size;
  const int line = option->fontMetrics.height();
  const int room = static_cast<int>(std::ceil(line * textRoom));
  const int frame = 2 * pixelMetric(PM_DefaultFrameWidth, option, widget);
  size.setWidth(std::max(size.width(), contents.width() + 2 * room + frame));
  size.setHeight(std::max(size.height(), contents.height() + room / 2 + frame));
  return size;
}

}  // namespace tamsel::platform::ui
