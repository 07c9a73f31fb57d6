#pragma once
// FlowRow: a layout that places its children left to right and wraps them onto further rows, one
// spacing apart both within a row and between rows. Children keep their ideal size (top-aligned in
// their row); only a child wider than the row is narrowed, and it sits alone in its row. No cache:
// every size query and placement arranges again. Used by the report window's wrapping button lists.
#include <optional>
#include <vector>

#include <QLayout>
#include <QList>
#include <QRectF>
#include <QSizeF>

namespace tamsel::app::views {

class FlowRow : public QLayout {
 public:
  struct Row {
    std::vector<int> items;  // indices of the children in the row, in order
    double y = 0;            // top of the row from the top of the layout
    double width = 0;        // the children's widths plus the gaps between them
    double height = 0;       // the tallest child's height
    bool operator==(const Row&) const = default;
  };

  // The rows for `maxWidth` of children with these ideal sizes; always at least one.
  static std::vector<Row> arrange(double maxWidth, const std::vector<QSizeF>& sizes, double spacing);
  // The size for a proposed width, or without one (everything on one row).
  static QSizeF sizeThatFits(std::optional<double> width, const std::vector<QSizeF>& sizes, double spacing);
  // Each child's rectangle inside `bounds`.
  static std::vector<QRectF> place(const QRectF& bounds, const std::vector<QSizeF>& sizes, double spacing);

  explicit FlowRow(double spacing, QWidget* parent = nullptr);
  ~FlowRow() override;

  void addItem(QLayoutItem* item) override;
  int count() const override { return static_cast<int>(items_.size()); }
  QLayoutItem* itemAt(int index) const override;
  QLayoutItem* takeAt(int index) override;
  Qt::Orientations expandingDirections() const override { return {}; }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSize() const override;
  void setGeometry(const QRect& rect) override;

 private:
  std::vector<QSizeF> idealSizes() const;

  double spacing_;
  QList<QLayoutItem*> items_;
};

}  // namespace tamsel::app::views
