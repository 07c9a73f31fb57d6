#include <cstdlib>
#include <optional>

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QPointer>
#include <QPushButton>

#include "platform/ui/testing/keyboard_walk.h"
#include "platform/ui/testing/view_test_kit.h"
#include "platform/ui/window_helpers.h"

namespace tamsel::platform::ui {
namespace {

struct WindowHelpersTest : testing::ViewTest {
  void SetUp() override {
    window.resize(400, 300);
    window.show();
    testing::settle();
  }
  QWidget window;
};

TEST_F(WindowHelpersTest, FrontRestoresAMinimisedWindow) {
  window.showMinimized();
  testing::settle();
  front(window);
  testing::settle();
  EXPECT_FALSE(window.isMinimized());
  EXPECT_TRUE(window.isVisible());
}

TEST_F(WindowHelpersTest, AWindowFitsTheScreenItOpensOnAndIsCentredThere) {
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  for (const QSize wanted : {QSize(800, 500), area.size() + QSize(160, 100)}) {
    QWidget window;
    fitOnScreen(window, wanted);
    const QSize expected = wanted.boundedTo(area.size() - QSize(frameAllowance / 4, frameAllowance));
    EXPECT_EQ(window.size(), expected) << wanted.width() << "x" << wanted.height();
    window.show();
    testing::settle();
    EXPECT_TRUE(area.contains(window.frameGeometry())) << wanted.width() << "x" << wanted.height();
    // Centred before the platform adds its frame, which the centre then moves by half of.
    EXPECT_LE(std::abs(window.frameGeometry().center().y() - area.center().y()), 4);
  }
}

TEST_F(WindowHelpersTest, AConfirmationAnswersOnceWithTheButtonChosen) {
  struct Case {
    const char* button;
    bool answer;
  } cases[] = {{"confirmButton", true}, {"cancelButton", false}};
  for (const Case& c : cases) {
    int calls = 0;
    std::optional<bool> answer;
    QPointer<QWidget> box = confirm(&window, {.title = "Delete the recording?", .message = "It cannot be undone.",
                                              .confirmTitle = "Delete", .destructive = true},
                                    [&](bool yes) {
                                      ++calls;
                                      answer = yes;
                                    });
    testing::settle();
    ASSERT_TRUE(box);
    EXPECT_EQ(box->windowModality(), Qt::WindowModal);
    auto* button = testing::find<QPushButton>(*box, c.button);
    ASSERT_NE(button, nullptr);
    testing::snapshot(*box, "platform_ui", std::string("confirmation_") + c.button);
    testing::click(*button);
    testing::settle();
    EXPECT_EQ(calls, 1) << c.button;
    EXPECT_EQ(answer, c.answer) << c.button;
    EXPECT_FALSE(box) << "deleted once closed";
  }
}

// By the keyboard: Tab walks the buttons with rings; Escape and Ctrl+W dismiss it, each answering no.
TEST_F(WindowHelpersTest, AConfirmationIsWalkedAndEscapeAndCtrlWAnswerNo) {
  std::vector<bool> answers;
  const auto ask = [&]() -> QWidget* {
    return confirm(&window, {.title = "Delete the recording?", .message = "It cannot be undone.", .confirmTitle = "Delete",
                             .destructive = true},
                   [&](bool yes) { answers.push_back(yes); });
  };
  QPointer<QWidget> box = ask();
  testing::settle();
  ASSERT_TRUE(box);
  testing::expectKeyboardWalk(*box, {"confirmButton", "cancelButton"});  // as the buttons read
  box->close();
  testing::settle();
  answers.clear();
  testing::expectClosesOnEscapeAndCtrlW(ask);
  EXPECT_EQ(answers, (std::vector<bool>{false, false}));
}

TEST_F(WindowHelpersTest, APopoverOpensCentredUnderItsAnchorAndCloses) {
  auto* anchor = new QPushButton("Anchor", &window);
  anchor->setGeometry(100, 50, 80, 30);
  testing::settle();
  auto* content = new QLabel("Popover");
  content->setFixedSize(120, 40);
  QPointer<QWidget> popover = showPopover(*anchor, content, 4);
  testing::settle();
  ASSERT_TRUE(popover);
  const QPoint anchorBottom = anchor->mapToGlobal(QPoint(anchor->width() / 2, anchor->height()));
  EXPECT_EQ(popover->geometry().top(), anchorBottom.y() + 4);
  EXPECT_NEAR(popover->geometry().center().x(), anchorBottom.x(), 1);
  popover->close();
  testing::settle();
  EXPECT_FALSE(popover);
}

TEST_F(WindowHelpersTest, ASheetIsAWindowModalChildOfTheWindow) {
  QPointer<QWidget> sheet = showSheet(window, new QLabel("Sheet"));
  testing::settle();
  ASSERT_TRUE(sheet);
  EXPECT_EQ(sheet->parentWidget(), &window);
  EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
  EXPECT_EQ(testing::findByText(*sheet, "Sheet").size(), 1u);
  sheet->close();
  testing::settle();
  EXPECT_FALSE(sheet);
  // Escape and Ctrl+W close it, as the desktop's dialogs close.
  testing::expectClosesOnEscapeAndCtrlW([&] { return showSheet(window, new QLabel("Sheet")); });
}

}  // namespace
}  // namespace tamsel::platform::ui
