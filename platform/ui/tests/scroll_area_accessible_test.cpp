// A scroll area's accessible children as a screen reader reads them: the viewport and the shown scroll
// bar, and after the page shrank and the bar hid, nothing (no stale part, no crash) for the index the
// reader counted before.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QScrollArea>
#include <QScrollBar>

#include "platform/ui/testing/view_test_kit.h"

namespace tamsel::platform::ui {
namespace {

namespace kit = testing;

struct ScrollAreaAccessibleTest : kit::ViewTest {};

TEST_F(ScrollAreaAccessibleTest, AChildCountedWhileTheBarShowedAnswersNothingOnceItHid) {
  QScrollArea area;
  area.setWidgetResizable(true);
  area.resize(300, 200);
  auto* page = new QWidget;
  page->setMinimumHeight(900);
  area.setWidget(page);
  area.show();
  kit::settle();
  QAccessibleInterface* face = QAccessible::queryAccessibleInterface(&area);
  ASSERT_NE(face, nullptr);
  ASSERT_TRUE(area.verticalScrollBar()->isVisible());
  ASSERT_EQ(face->childCount(), 2);
  EXPECT_EQ(face->child(0)->object(), area.viewport());
  EXPECT_EQ(face->child(1)->object(), area.verticalScrollBar()->parentWidget());
  EXPECT_EQ(face->indexOfChild(face->child(1)), 1);

  page->setMinimumHeight(20);
  kit::settle();
  ASSERT_FALSE(area.verticalScrollBar()->isVisible());
  EXPECT_EQ(face->childCount(), 1);
  EXPECT_EQ(face->child(0)->object(), area.viewport());
  for (const int stale : {1, 2, 40}) EXPECT_EQ(face->child(stale), nullptr) << "child " << stale;
}

}  // namespace
}  // namespace tamsel::platform::ui
