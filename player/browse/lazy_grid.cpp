#include "player/browse/lazy_grid.h"

#include <algorithm>

#include <QScrollBar>

namespace tamsel::player::browse {

LazyGrid::Columns LazyGrid::columnsFor(int width, const Metrics& metrics) {
  const int room = std::max(0, width - 2 * metrics.padding);
  const int count = std::max(1, (room + metrics.columnSpacing) / (metrics.minColumn + metrics.columnSpacing));
  const int fitted = (room - (count - 1) * metrics.columnSpacing) / count;
  const int columnWidth = std::clamp(fitted, std::min(metrics.minColumn, std::max(1, room)), metrics.maxColumn);
  const int used = count * columnWidth + (count - 1) * metrics.columnSpacing;
  return {count, columnWidth, metrics.padding + std::max(0, (room - used) / 2)};
}

LazyGrid::LazyGrid(QScrollArea& area, Metrics metrics, Make make, RowHeight rowHeight,
                   std::function<void(std::size_t)> shown, QWidget* parent)
    : QWidget(parent),
      area_(area),
      metrics_(metrics),
      make_(std::move(make)),
      rowHeight_(std::move(rowHeight)),
      shown_(std::move(shown)) {
  setObjectName("grid");
  QObject::connect(area_.verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { place(); });
}

void LazyGrid::setCount(std::size_t count, bool keep) {
  if (!keep) {
    for (auto& [index, cell] : cells_) cell->deleteLater();
    cells_.clear();
  }
  count_ = count;
  for (auto it = cells_.begin(); it != cells_.end();) {
    if (it->first >= count_) {
      it->second->deleteLater();
      it = cells_.erase(it);
    } else {
      ++it;
    }
  }
  setFixedHeight(contentHeight(width()));
  updateGeometry();
  place();
}

std::vector<std::size_t> LazyGrid::built() const {
  std::vector<std::size_t> indices;
  for (const auto& [index, cell] : cells_) indices.push_back(index);
  return indices;
}

QWidget* LazyGrid::cell(std::size_t index) const {
  const auto found = cells_.find(index);
  return found == cells_.end() ? nullptr : found->second;
}

int LazyGrid::contentHeight(int width) const {
  if (count_ == 0) return 2 * metrics_.padding;
  const Columns columns = columnsFor(width, metrics_);
  const auto rows = static_cast<int>((count_ + columns.count - 1) / columns.count);
  return 2 * metrics_.padding + rows * rowHeight_(columns.width) + (rows - 1) * metrics_.rowSpacing;
}

QSize LazyGrid::sizeHint() const { return {width(), contentHeight(width())}; }

void LazyGrid::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  setFixedHeight(contentHeight(width()));
  place();
}

void LazyGrid::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  place();
}

void LazyGrid::place() {
  if (placing_ || !isVisible() || width() <= 0) return;
  placing_ = true;
  const Columns columns = columnsFor(width(), metrics_);
  const int rowHeight = rowHeight_(columns.width);
  const int pitch = rowHeight + metrics_.rowSpacing;
  // The part of the grid inside the scroll area's viewport.
  const QPoint top = mapFrom(area_.viewport(), QPoint(0, 0));
  const int visibleTop = top.y(), visibleBottom = top.y() + area_.viewport()->height();
  const int firstRow = std::max(0, (visibleTop - metrics_.padding) / pitch);
  const int lastRow = std::max(0, (visibleBottom - metrics_.padding) / pitch);
  const std::size_t first = static_cast<std::size_t>(firstRow) * columns.count;
  const std::size_t end = std::min(count_, static_cast<std::size_t>(lastRow + 1) * columns.count);
  for (auto it = cells_.begin(); it != cells_.end();) {
    if (it->first < first || it->first >= end) {
      it->second->deleteLater();
      it = cells_.erase(it);
    } else {
      ++it;
    }
  }
  std::vector<std::size_t> fresh;
  for (std::size_t index = first; index < end; ++index) {
    QWidget*& cell = cells_[index];
    if (!cell) {
      cell = make_(index);
      cell->setParent(this);
      fresh.push_back(index);
    }
    const int row = static_cast<int>(index / columns.count), column = static_cast<int>(index % columns.count);
    cell->setGeometry(columns.left + column * (columns.width + metrics_.columnSpacing), metrics_.padding + row * pitch,
                      columns.width, rowHeight);
    cell->show();
  }
  placing_ = false;
  for (const std::size_t index : fresh) shown_(index);
}

}  // namespace tamsel::player::browse
