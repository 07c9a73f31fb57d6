#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QLineEdit>
#include <QScreen>
#include <QVBoxLayout>

#include "app/main_window/own_text_view.h"
#include "app/main_window/sealed_text_view.h"
#include "platform/ui/testing/view_test_kit.h"

namespace tamsel::app::main_window {
namespace {

namespace kit = platform::ui::testing;

TEST(OwnTextView, CaretAndOutlineInTheBottomLeftSpace) {
  kit::app();
  QWidget window;
  auto* column = new QVBoxLayout(&window);
  auto* other = new QLineEdit(&window);
  auto* view = new SealedTextView(&window);
  column->addWidget(other);
  column->addWidget(view);
  view->setLineMetrics(14, 1.55);
  window.resize(400, 300);
  EXPECT_EQ(ownTextViewGeometry(*view)->onScreen, false) << "a hidden window is not on screen";
  window.show();
  window.activateWindow();
  other->setFocus();
  kit::settle();
  EXPECT_FALSE(focusedOwnTextViewGeometry()) << "the focus is another field";

  view->setFocus();
  view->setString("Hello there");
  view->moveCursor(QTextCursor::End);
  kit::settle();
  const auto end = focusedOwnTextViewGeometry();
  ASSERT_TRUE(end);
  EXPECT_EQ(end->role, "own-text-view");
  EXPECT_TRUE(end->onScreen);
  EXPECT_FALSE(end->caretFromFrame);
  EXPECT_EQ(end->caret.width, 0);
  EXPECT_GT(end->caret.height, 0);

  // Flipped about the primary screen's bottom edge: the outline is the view's own frame.
  const double height = QGuiApplication::primaryScreen()->geometry().bottom() + 1;
  const QPoint topLeft = view->mapToGlobal(QPoint(0, 0));
  ASSERT_TRUE(end->outline);
  EXPECT_DOUBLE_EQ(end->outline->x, topLeft.x());
  EXPECT_DOUBLE_EQ(end->outline->y, height - (topLeft.y() + view->height()));
  EXPECT_GE(end->caret.y, end->outline->y);
  EXPECT_LE(end->caret.y + end->caret.height, end->outline->y + end->outline->height);

  view->moveCursor(QTextCursor::Start);
  kit::settle();
  const auto start = focusedOwnTextViewGeometry();
  EXPECT_LT(start->caret.x, end->caret.x) << "the caret follows the text";
  EXPECT_DOUBLE_EQ(start->caret.y, end->caret.y) << "one line";

  EXPECT_FALSE(focusedOwnTextViewSelection()) << "nothing selected";
  QTextCursor there = view->textCursor();
  there.setPosition(6);
  there.setPosition(11, QTextCursor::KeepAnchor);
  view->setTextCursor(there);
  const auto selection = focusedOwnTextViewSelection();
  ASSERT_TRUE(selection);
  EXPECT_EQ(selection->text, "there");
  ASSERT_TRUE(selection->rect);
  EXPECT_GT(selection->rect->width, 0);
  const double caretMiddle = end->caret.y + end->caret.height / 2;
  EXPECT_GE(caretMiddle, selection->rect->y) << "on the caret's line, in the same space";
  EXPECT_LE(caretMiddle, selection->rect->y + selection->rect->height);
}

}  // namespace
}  // namespace tamsel::app::main_window
