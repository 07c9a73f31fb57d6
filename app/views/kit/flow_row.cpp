#include "app/views/kit/flow_row.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <QWidget>

namespace tamsel::app::views {

std::vector<FlowRow::Row> FlowRow::arrange(double maxWidth, const std::vector<QSizeF>& sizes, double spacing) {
  std::vector<Row> rows(1);
  for (std::size_t index = 0; index < sizes.size(); ++index) {
    const QSizeF size = sizes[index];
    Row* last = &rows.back();
    // Strictly greater: a child that exactly fills the rest of the row stays in it.
    if (!last->items.empty() && last->width + spacing + size.width() > maxWidth) {
      rows.push_back(Row{{}, last->y + last->height + spacing, 0, 0});
      last = &rows.back();
    }
    if (!last->items.empty()) last->width += spacing;
    last->items.push_back(static_cast<int>(index));
    last->width += size.width();
    last->height = std::max(last->height, size.height());
  }
  return rows;
}

QSizeF FlowRow::sizeThatFits(std::optional<double> width, const std::vector<QSizeF>& sizes, double spacing) {
  const auto rows = arrange(width.value_or(std::numeric_limits<double>::infinity()), sizes, spacing);
  const double height = rows.back().y + rows.back().height;
  if (width) return {*width, height};
  double widest = 0;
  for (const Row& row : rows) widest = std::max(widest, row.width);
  return {widest, height};
}

std::vector<QRectF> FlowRow::place(const QRectF& bounds, const std::vector<QSizeF>& sizes, double spacing) {
  std::vector<QRectF> placed(sizes.size());
  for (const Row& row : arrange(bounds.width(), sizes, spacing)) {
    double x = bounds.left();
    for (int index : row.items) {
      const QSizeF ideal = sizes[index];
      const double width = std::min(ideal.width(), bounds.width());
      placed[index] = QRectF(x, bounds.top() + row.y, width, ideal.height());
      x += width + spacing;
    }
  }
  return placed;
}

FlowRow::FlowRow(double spacing, QWidget* parent) : QLayout(parent), spacing_(spacing) {
  setContentsMargins(0, 0, 0, 0);
}

FlowRow::~FlowRow() {
  while (QLayoutItem* item = takeAt(0)) delete item;
}

void FlowRow::addItem(QLayoutItem* item) { items_.append(item); }

QLayoutItem* FlowRow::itemAt(int index) const {
  return index >= 0 && index < items_.size() ? items_.at(index) : nullptr;
}

QLayoutItem* FlowRow::takeAt(int index) {
  return index >= 0 && index < items_.size() ? items_.takeAt(index) : nullptr;
}

// A hidden child takes no place, as in Qt's own layouts: no width and no gap beside it.
std::vector<QSizeF> FlowRow::idealSizes() const {
  std::vector<QSizeF> sizes;
  sizes.reserve(items_.size());
  for (const QLayoutItem* item : items_)
    if (!item->isEmpty()) sizes.emplace_back(item->sizeHint());
  return sizes;
}

// The contents margins surround the rows, as in Qt's own layouts.
int FlowRow::heightForWidth(int width) const {
  const QMargins m = contentsMargins();
  const double inner = std::max(0, width - m.left() - m.right());
  return static_cast<int>(std::ceil(sizeThatFits(inner, idealSizes(), spacing_).height())) + m.top() + m.bottom();
}

QSize FlowRow::sizeHint() const {
  const QMargins m = contentsMargins();
  return sizeThatFits(std::nullopt, idealSizes(), spacing_).toSize().grownBy(m);
}

QSize FlowRow::minimumSize() const {
  const QMargins m = contentsMargins();
  return {m.left() + m.right(), m.top() + m.bottom()};
}

void FlowRow::setGeometry(const QRect& rect) {
  QLayout::setGeometry(rect);
  const auto placed = place(QRectF(rect.marginsRemoved(contentsMargins())), idealSizes(), spacing_);
  std::size_t next = 0;
  for (QLayoutItem* item : items_)
    if (!item->isEmpty()) item->setGeometry(placed[next++].toRect());
}

}  // namespace tamsel::app::views
