#include <gtest/gtest.h>

#include <QCursor>
#include <QMenu>

#include "platform/ui/testing/view_test_kit.h"
#include "platform/ui/tray_item.h"

namespace tamsel::platform::ui {
namespace {

struct TrayItemTest : testing::ViewTest {
  static QImage solid(QColor colour) {
    QImage image(20, 16, QImage::Format_ARGB32_Premultiplied);
    image.fill(colour);
    return image;
  }
};

TEST_F(TrayItemTest, KeepsItsImageOpacityAndVisibilityWithoutATrayHost) {
  TrayItem item;
  EXPECT_FALSE(item.isVisible());
  item.setImage(solid(Qt::black));
  item.setOpacity(0.4);
  item.setVisible(true);
  EXPECT_TRUE(item.isVisible());
  EXPECT_DOUBLE_EQ(item.opacity(), 0.4);
  EXPECT_EQ(item.image().size(), QSize(20, 16));
  item.setVisible(false);
  EXPECT_FALSE(item.isVisible());
}

TEST_F(TrayItemTest, TheOpacityIsDrawnIntoTheShownImage) {
  TrayItem item;
  item.setImage(solid(Qt::black));
  EXPECT_EQ(item.shownImage().pixelColor(5, 5).alpha(), 255);
  item.setOpacity(0.4);
  const int alpha = item.shownImage().pixelColor(5, 5).alpha();
  EXPECT_NEAR(alpha, 0.4 * 255, 2);
  item.setOpacity(7);  // clamped
  EXPECT_DOUBLE_EQ(item.opacity(), 1.0);
}

TEST_F(TrayItemTest, WithoutAReportedRectangleTheCursorStandsForTheItem) {
  TrayItem item;
  if (TrayItem::hostAvailable()) GTEST_SKIP() << "a tray host reports the item's own rectangle";
  QCursor::setPos(300, 12);
  EXPECT_EQ(item.geometry(), QRect(QCursor::pos(), QSize(1, 1)));
}

TEST_F(TrayItemTest, AClickRunsTheHandlerAndTheMenuIsKept) {
  TrayItem item;
  int clicks = 0;
  item.click();  // no handler: nothing
  item.onClick = [&] { ++clicks; };
  item.click();
  EXPECT_EQ(clicks, 1);
  QMenu menu;
  item.setContextMenu(&menu);
  EXPECT_EQ(item.contextMenu(), &menu);
}

}  // namespace
}  // namespace tamsel::platform::ui
