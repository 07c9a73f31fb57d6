#pragma once
// LazyGrid: an adaptive grid of equal cells inside a scroll area that builds only the cells whose
// rows are on screen and drops those that left. As many columns as fit, each between `minColumn`
// and `maxColumn` wide, `columnSpacing` apart, rows `rowSpacing` apart, the content centred, with
// `padding` on every edge. Each cell built calls `shown` with its index (the page's paging trigger).
#include <cstddef>
#include <functional>
#include <map>
#include <vector>

#include <QScrollArea>
#include <QWidget>

namespace tamsel::player::browse {

class LazyGrid : public QWidget {
 public:
  struct Metrics {
    int minColumn = 140;
    int maxColumn = 180;
    int columnSpacing = 16;
    int rowSpacing = 20;
    int padding = 16;
  };
  // Columns and their width for a content `width`.
  struct Columns {
    int count = 1;
    int width = 0;
    int left = 0;  // the first column's x
  };
  static Columns columnsFor(int width, const Metrics& metrics);

  using Make = std::function<QWidget*(std::size_t index)>;
  using RowHeight = std::function<int(int columnWidth)>;
  LazyGrid(QScrollArea& area, Metrics metrics, Make make, RowHeight rowHeight, std::function<void(std::size_t)> shown,
           QWidget* parent = nullptr);

  // `count` cells; `keep` leaves the cells already built (the list only grew), else all are rebuilt.
  void setCount(std::size_t count, bool keep);
  std::size_t count() const { return count_; }
  // The indices whose cells exist now, in order.
  std::vector<std::size_t> built() const;
  QWidget* cell(std::size_t index) const;

  QSize sizeHint() const override;
  // Builds and places the cells on screen now (also run after every scroll and resize).
  void place();

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  int contentHeight(int width) const;

  QScrollArea& area_;
  Metrics metrics_;
  Make make_;
  RowHeight rowHeight_;
  std::function<void(std::size_t)> shown_;
  std::size_t count_ = 0;
  std::map<std::size_t, QWidget*> cells_;
  bool placing_ = false;
};

}  // namespace tamsel::player::browse
