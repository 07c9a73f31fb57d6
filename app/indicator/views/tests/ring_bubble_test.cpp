// The field ring's frame, outline and radius, and the notice bubble: its side and clamps, its two
// timeouts, a replacement restarting the timer, a button hiding the bubble before its work, clicks
// through a notice without buttons, and PNGs of both and of the preview.
#include <chrono>
#include <filesystem>

#include <gtest/gtest.h>

#include <QImage>
#include <QLabel>
#include <QPushButton>

#include "app/indicator/views/field_outline.h"
#include "app/indicator/views/notice_bubble.h"
#include "app/indicator/views/notice_view.h"
#include "app/indicator/tests/fixed_desktop.h"
#include "platform/ui/testing/view_test_kit.h"

namespace tamsel::app::indicator {
namespace {

namespace kit = platform::ui::testing;
using namespace std::chrono_literals;

TEST(FieldOutlineTest, TheRingSurroundsTheFieldByEightWholePoints) {
  kit::app();
  FieldOutline ring([] { return PanelSpace{900, 1}; });
  ring.show({200.3, 300.6, 100, 20});
  EXPECT_EQ(ring.shown(), (Rect{192, 292, 117, 37}));
  EXPECT_EQ(ring.panel()->frame(), (Rect{192, 292, 117, 37}));
  EXPECT_EQ(ring.outlineRect(), (Rect{8, 8, 101, 21}));
  EXPECT_EQ(ring.cornerRadius(), 10.5);
  EXPECT_TRUE(ring.panel()->isVisible());
  EXPECT_TRUE(ring.panel()->ignoresMouse());
  kit::snapshot(*ring.panel(), "indicator", "field_ring");
  ring.show({200, 300, 200, 40});
  EXPECT_EQ(ring.cornerRadius(), 12);
  ring.hide();
  EXPECT_FALSE(ring.shown());
  EXPECT_FALSE(ring.panel()->isVisible());
}

struct BubbleTest : kit::ViewTest {
  platform::MainQueue queue;
  platform::ManualClock clock;
  testing::FixedDesktop desktop;
  NoticeBubble bubble{desktop, clock, queue};

  void wait(std::chrono::milliseconds span) {
    clock.advance(span);
    queue.runPending();
  }
};

TEST_F(BubbleTest, PlacedBesideTheRectFlippedAndClamped) {
  bubble.show("Added “Kubernetes” to your vocabulary", {}, {600, 400, 48, 48});
  Rect frame = bubble.panel()->frame();
  EXPECT_EQ(frame.x, 654);
  EXPECT_NEAR(frame.y + frame.height / 2, 424, 0.5);
  kit::snapshot(*bubble.panel(), "indicator", "notice_plain");
  // A text that fits the bubble's 280 points keeps one line (a wrapped label proposed two).
  auto* text = kit::find<QLabel>(*bubble.panel(), "noticeText");
  ASSERT_NE(text, nullptr);
  EXPECT_LE(text->height(), text->fontMetrics().lineSpacing() + 1) << text->text().toStdString();

  const double w = frame.width;
  const Rect nearRight{1440 - 50 - 40, 400, 40, 20};  // its right side 50 points from the edge
  ASSERT_GT(w + 6, 50);
  bubble.show("Added “Kubernetes” to your vocabulary", {}, nearRight);
  EXPECT_EQ(bubble.panel()->frame().x, nearRight.minX() - 6 - w);

  bubble.show("Added “Kubernetes” to your vocabulary", {}, {300, 0, 10, 4});
  EXPECT_EQ(bubble.panel()->frame().y, 0) << "pushed up to the visible frame";

  desktop.screenList = {{{0, 0, 800, 600}, {0, 100, 800, 20}, "Low", 1}};
  bubble.show("A notice taller than its screen's visible frame", {}, {300, 100, 10, 10});
  frame = bubble.panel()->frame();
  EXPECT_EQ(frame.maxY(), 120) << "its top at the visible frame's top";

  desktop.screenList.clear();
  bubble.show("No screen at all", {}, {300, 100, 10, 10});
  EXPECT_EQ(bubble.panel()->frame().x, 316);
  EXPECT_TRUE(bubble.visible());
}

// By another program's caret the bubble sits below the caret, centred, as the pill does, so it never
// covers the field's text right of the caret; above it where no room is left below.
TEST_F(BubbleTest, ByACaretTheBubbleSitsBelowItOrAboveWithoutRoom) {
  const Rect caret{600, 400, 2, 18};
  bubble.show("Added “Kubernetes” to your vocabulary", {}, caret, NoticeBubble::Side::belowCaret);
  Rect frame = bubble.panel()->frame();
  EXPECT_EQ(frame.maxY(), caret.minY() - 15) << "its top 15 points under the caret (y runs up)";
  EXPECT_NEAR(frame.x + frame.width / 2, caret.x + caret.width / 2, 0.5);
  EXPECT_FALSE(frame.maxX() > caret.maxX() && frame.maxY() > caret.minY()) << "nothing of it beside the caret";
  const Rect low{600, 20, 2, 18};  // too near the visible frame's bottom for the bubble
  bubble.show("Added “Kubernetes” to your vocabulary", {}, low, NoticeBubble::Side::belowCaret);
  frame = bubble.panel()->frame();
  EXPECT_EQ(frame.minY(), low.maxY() + 15);
}

// A notice drawn for a desktop without a compositor fills its whole rectangle: clear corners would
// show black there; with one its corners are clear around the rounded card.
TEST_F(BubbleTest, WithoutACompositorTheNoticeIsSquareAndOpaque) {
  for (const bool rounded : {true, false}) {
    NoticeView view("Added “Kubernetes” to your vocabulary", {}, nullptr, rounded);
    view.resize(view.sizeHint());
    QImage image(view.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    view.render(&image, {}, {}, QWidget::DrawChildren);
    EXPECT_EQ(qAlpha(image.pixel(0, 0)) == 255, !rounded) << rounded;
    EXPECT_EQ(qAlpha(image.pixel(image.width() - 1, image.height() - 1)) == 255, !rounded) << rounded;
  }
}

TEST_F(BubbleTest, HidesAfterSixOrTenSecondsCountedFromTheLatestNotice) {
  bubble.show("Plain", {}, {600, 400, 48, 48});
  EXPECT_TRUE(bubble.panel()->ignoresMouse());
  wait(5999ms);
  EXPECT_TRUE(bubble.visible());
  wait(1ms);
  EXPECT_FALSE(bubble.visible());

  bubble.show("First", {}, {600, 400, 48, 48});
  wait(3s);
  bubble.show("Second", {{"Undo", [] {}}}, {600, 400, 48, 48});
  EXPECT_FALSE(bubble.panel()->ignoresMouse());
  wait(9s);
  EXPECT_TRUE(bubble.visible()) << "the first notice's timer is gone";
  wait(1s);
  EXPECT_FALSE(bubble.visible());
}

TEST_F(BubbleTest, AButtonHidesTheBubbleBeforeItsWork) {
  std::vector<std::string> seen;
  bubble.show("Couldn't add “Qwen”", {{"Retry", [&] { seen.push_back(bubble.visible() ? "shown" : "hidden"); }}, {"Dismiss", [] {}}},
              {600, 400, 48, 48});
  kit::settle();
  kit::snapshot(*bubble.panel(), "indicator", "notice_actions");
  auto* retry = kit::find<QPushButton>(*bubble.panel(), "noticeButton0");
  ASSERT_NE(retry, nullptr);
  ASSERT_NE(kit::find<QPushButton>(*bubble.panel(), "noticeButton1"), nullptr);
  retry->click();
  EXPECT_EQ(seen, std::vector<std::string>{"hidden"});
  kit::settle();
}

TEST(NoticePreviewTest, WritesAPngOfTheNotice) {
  kit::app();
  const auto path = std::filesystem::path(::testing::TempDir()) / "notice_preview.png";
  std::filesystem::remove(path);
  renderNoticePreview("Tamsel is ready", {"Try it", "Later"}, path.string());
  QImage image(QString::fromStdString(path.string()));
  ASSERT_FALSE(image.isNull());
  EXPECT_GT(image.width(), 24);
  EXPECT_GT(image.height(), 24);
}

}  // namespace
}  // namespace tamsel::app::indicator
