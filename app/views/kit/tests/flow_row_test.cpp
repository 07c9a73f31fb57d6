#include <optional>

#include <gtest/gtest.h>

#include <QPushButton>

#include "app/views/kit/flow_row.h"
#include "platform/ui/testing/view_test_kit.h"

namespace tamsel::app::views {
namespace {

namespace kit = platform::ui::testing;
using Row = FlowRow::Row;

std::vector<QSizeF> widths(std::initializer_list<double> list, double height = 20) {
  std::vector<QSizeF> sizes;
  for (double width : list) sizes.emplace_back(width, height);
  return sizes;
}

TEST(FlowRowArrange, WrapsWhenTheNextChildWouldPassTheWidth) {
  struct Case {
    const char* name;
    double maxWidth;
    std::vector<QSizeF> sizes;
    double spacing;
    std::vector<Row> rows;
  } cases[] = {
      {"no children: one empty row", 100, {}, 8, {{{}, 0, 0, 0}}},
      {"two of three share a row", 100, widths({40, 40, 40}), 8, {{{0, 1}, 0, 88, 20}, {{2}, 28, 40, 20}}},
      {"a child exactly filling the rest stays", 100, widths({40, 52}), 8, {{{0, 1}, 0, 100, 20}}},
      {"one point more moves it", 100, widths({40, 53}), 8, {{{0}, 0, 40, 20}, {{1}, 28, 53, 20}}},
      {"a child wider than the row sits alone", 100, widths({30, 150, 30}), 8,
       {{{0}, 0, 30, 20}, {{1}, 28, 150, 20}, {{2}, 56, 30, 20}}},
      {"a wide first child starts the first row", 100, widths({150, 30}), 8, {{{0}, 0, 150, 20}, {{1}, 28, 30, 20}}},
      {"no spacing", 60, widths({30, 30, 30}), 0, {{{0, 1}, 0, 60, 20}, {{2}, 20, 30, 20}}},
  };
  for (const Case& c : cases) EXPECT_EQ(FlowRow::arrange(c.maxWidth, c.sizes, c.spacing), c.rows) << c.name;
}

TEST(FlowRowArrange, ARowIsAsTallAsItsTallestChild) {
  const std::vector<QSizeF> sizes{{40, 10}, {40, 30}, {40, 12}};
  const auto rows = FlowRow::arrange(100, sizes, 8);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].height, 30);
  EXPECT_EQ(rows[1].y, 38);
}

TEST(FlowRowSize, ProposedWidthOrTheWidestRow) {
  struct Case {
    const char* name;
    std::optional<double> width;
    std::vector<QSizeF> sizes;
    QSizeF size;
  } cases[] = {
      {"empty, no width", std::nullopt, {}, {0, 0}},
      {"empty, a width", 120, {}, {120, 0}},
      {"no width: one row", std::nullopt, widths({40, 40, 40}), {136, 20}},
      {"a width: wrapped", 100, widths({40, 40, 40}), {100, 48}},
  };
  for (const Case& c : cases) EXPECT_EQ(FlowRow::sizeThatFits(c.width, c.sizes, 8), c.size) << c.name;
}

TEST(FlowRowPlace, ChildrenAreTopLeftAlignedAndOnlyAWideOneIsNarrowed) {
  const std::vector<QSizeF> sizes{{40, 20}, {40, 12}, {150, 20}};
  const auto placed = FlowRow::place(QRectF(10, 5, 100, 200), sizes, 8);
  EXPECT_EQ(placed[0], QRectF(10, 5, 40, 20));
  EXPECT_EQ(placed[1], QRectF(58, 5, 40, 12));
  EXPECT_EQ(placed[2], QRectF(10, 33, 100, 20)) << "proposed the layout's width";
}

TEST(FlowRowLayout, PlacesRealWidgetsAndReportsItsHeightForAWidth) {
  kit::app();
  QWidget host;
  auto* flow = new FlowRow(8, &host);
  for (const char* title : {"Wrong word", "Missing text", "Too slow", "Cut off", "Repeated words", "Other"}) {
    auto* button = new QPushButton(title);
    button->setObjectName(title);
    flow->addWidget(button);
  }
  host.resize(260, flow->heightForWidth(260));
  host.show();
  kit::settle();
  auto* first = kit::find(host, "Wrong word");
  auto* last = kit::find(host, "Other");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->pos(), QPoint(0, 0));
  EXPECT_GT(last->y(), 0) << "wrapped";
  EXPECT_LE(last->geometry().bottom(), host.height());
  EXPECT_GT(flow->heightForWidth(120), flow->heightForWidth(600));
  kit::snapshot(host, "app_views", "flow_row");

  // A hidden child takes no place: the one after it moves up beside the first.
  for (const char* title : {"Missing text", "Too slow", "Cut off", "Repeated words"}) kit::find(host, title)->hide();
  kit::settle();
  EXPECT_EQ(last->pos(), QPoint(first->geometry().right() + 1 + 8, 0));
  EXPECT_EQ(flow->heightForWidth(400), first->sizeHint().height()) << "one row of the two shown";

  // Contents margins surround the rows (the language field's search text kept off its border).
  flow->setContentsMargins(8, 7, 8, 7);
  kit::settle();
  EXPECT_EQ(first->pos(), QPoint(8, 7));
  EXPECT_EQ(flow->heightForWidth(400), first->sizeHint().height() + 14);
  EXPECT_EQ(flow->sizeHint().width(), first->sizeHint().width() + 8 + last->sizeHint().width() + 16);
}

}  // namespace
}  // namespace tamsel::app::views
