#include "player/chrome/chip_wrap_layout.h"

#include <cmath>

#include <QWidget>

namespace tamsel::player::chrome {

ChipWrapLayout::ChipWrapLayout(double spacing, double lineSpacing, QWidget* parent)
    : QLayout(parent), wrap_(spacing, lineSpacing) {
  setContentsMargins(0, 0, 0, 0);
}

ChipWrapLayout::~ChipWrapLayout() {
  for (auto* item : items_) delete item;
}

void ChipWrapLayout::addItem(QLayoutItem* item) { items_.push_back(item); }

QLayoutItem* ChipWrapLayout::itemAt(int index) const {
  return index >= 0 && index < count() ? items_[static_cast<size_t>(index)] : nullptr;
}

QLayoutItem* ChipWrapLayout::takeAt(int index) {
  if (index < 0 || index >= count()) return nullptr;
  auto* item = items_[static_cast<size_t>(index)];
  items_.erase(items_.begin() + index);
  return item;
}

std::vector<ChipWrap::Measure> ChipWrapLayout::measures() const {
  std::vector<ChipWrap::Measure> children;
  for (auto* item : items_) {
    if (item->isEmpty()) continue;
    children.push_back([item](std::optional<double> width) {
      const QSize ideal = item->sizeHint();
      if (!width) return ChipSize{double(ideal.width()), double(ideal.height())};
      const int whole = static_cast<int>(std::floor(*width));
      return ChipSize{double(whole), double(item->hasHeightForWidth() ? item->heightForWidth(whole) : ideal.height())};
    });
  }
  return children;
}

QSize ChipWrapLayout::sizeHint() const {
  const ChipSize size = wrap_.measure(std::nullopt, measures());
  return {static_cast<int>(std::ceil(size.width)), static_cast<int>(std::ceil(size.height))};
}

QSize ChipWrapLayout::minimumSize() const { return {0, 0}; }

int ChipWrapLayout::heightForWidth(int width) const {
  return static_cast<int>(std::ceil(wrap_.measure(width, measures()).height));
}

void ChipWrapLayout::setGeometry(const QRect& rect) {
  QLayout::setGeometry(rect);
  const auto places = wrap_.place(rect.x(), rect.y(), rect.width(), measures());
  size_t next = 0;
  for (auto* item : items_) {
    if (item->isEmpty()) continue;
    const ChipPlace& place = places[next++];
    const QRect frame(static_cast<int>(place.x), static_cast<int>(place.y), static_cast<int>(place.size.width),
                      static_cast<int>(place.size.height));
    // A widget gets exactly its measured frame (QWidgetItem would hold a fixed-height policy to
    // its hint and cut a wrapped name).
    if (auto* widget = item->widget()) widget->setGeometry(frame);
    else item->setGeometry(frame);
  }
}

}  // namespace tamsel::player::chrome
