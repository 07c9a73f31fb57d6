#include <memory>

#include <gtest/gtest.h>

#include <QDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QVBoxLayout>

#include "platform/ui/floating_panel.h"
#include "platform/ui/testing/view_test_kit.h"

namespace tamsel::platform::ui {
namespace {

struct FloatingPanelTest : testing::ViewTest {
};

TEST_F(FloatingPanelTest, BothFormsAreFramelessAndOnTopOnlyTheCaretSideOneRefusesFocus) {
  FloatingPanel caret(FloatingPanel::Kind::caretSide);
  FloatingPanel menu(FloatingPanel::Kind::keyTaking);
  for (FloatingPanel* panel : {&caret, &menu}) {
    EXPECT_TRUE(panel->windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_TRUE(panel->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
  }
  EXPECT_TRUE(caret.windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus));
  EXPECT_TRUE(caret.testAttribute(Qt::WA_ShowWithoutActivating));
  EXPECT_FALSE(menu.windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus));
  EXPECT_FALSE(menu.testAttribute(Qt::WA_ShowWithoutActivating));
}

TEST_F(FloatingPanelTest, AKeyTakingPanelSeesTheKeysItsContentLeaves) {
  FloatingPanel panel(FloatingPanel::Kind::keyTaking);
  auto* layout = new QVBoxLayout(&panel);
  auto* field = new QLineEdit;
  layout->addWidget(field);
  std::vector<int> seen;
  panel.onKey = [&](QKeyEvent& event) {
    seen.push_back(event.key());
    return event.key() == Qt::Key_Escape;
  };
  panel.present();
  testing::settle();
  testing::key(*field, Qt::Key_A);  // the field takes it
  testing::key(*field, Qt::Key_Escape);
  testing::key(panel, Qt::Key_F5);
  EXPECT_EQ(field->text(), "a");
  EXPECT_EQ(seen, (std::vector<int>{Qt::Key_Escape, Qt::Key_F5}));
}

TEST_F(FloatingPanelTest, OnlyPlainTopLevelWindowsAreOrdinary) {
  QWidget window;
  FloatingPanel panel(FloatingPanel::Kind::keyTaking);
  QDialog dialog;
  QMenu popup;
  QWidget child(&window);
  struct Case {
    QWidget* widget;
    bool ordinary;
  } cases[] = {{&window, true}, {&panel, false}, {&dialog, false}, {&popup, false}, {&child, false}};
  for (const Case& c : cases) EXPECT_EQ(isOrdinaryWindow(*c.widget), c.ordinary) << c.widget->metaObject()->className();

  EXPECT_FALSE(anyOrdinaryWindowVisible());
  panel.present();
  EXPECT_FALSE(anyOrdinaryWindowVisible());
  window.show();
  EXPECT_TRUE(anyOrdinaryWindowVisible());
}

}  // namespace
}  // namespace tamsel::platform::ui
