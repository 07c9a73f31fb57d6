// The keyboard walk: a window whose controls Tab reaches in order, each with the style's ring, walks
// clean, and so does a transparent button's own ring; a control left out of the Tab chain, one drawn
// without a ring, a text area that types the tab, and a window that stays on Escape or Ctrl+W are each found and named.
#include <algorithm>
#include <memory>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShortcut>
#include <QToolButton>
#include <QVBoxLayout>

#include "platform/ui/focus_ring.h"

#include "platform/ui/testing/keyboard_walk.h"
#include "platform/ui/testing/view_test_kit.h"

namespace tamsel::platform::ui {
namespace {

namespace kit = testing;

struct KeyboardWalkTest : kit::ViewTest {};

bool names(const std::vector<std::string>& faults, const std::string& part) {
  return std::ranges::any_of(faults, [&](const std::string& fault) { return fault.find(part) != std::string::npos; });
}

// A button that paints its text alone, whatever its state: no ring.
class BareButton final : public QPushButton {
 public:
  using QPushButton::QPushButton;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.drawText(rect(), Qt::AlignCenter, text());
  }
};

struct Form {
  QWidget window;
  QLineEdit* name = new QLineEdit;
  QPlainTextEdit* notes = new QPlainTextEdit;
  QCheckBox* remember = new QCheckBox("Remember");
  QPushButton* send = new QPushButton("Send");

  Form() {
    window.resize(320, 240);
    auto* column = new QVBoxLayout(&window);
    name->setObjectName("name");
    notes->setObjectName("notes");
    notes->setTabChangesFocus(true);
    remember->setObjectName("remember");
    send->setObjectName("send");
    for (QWidget* control : std::initializer_list<QWidget*>{name, notes, remember, send}) column->addWidget(control);
    window.show();
    kit::settle();
  }
};

TEST_F(KeyboardWalkTest, ControlsInReadingOrderWithTheStylesRingsWalkClean) {
  Form form;
  const auto faults = kit::keyboardWalkFaults(form.window, {"name", "notes", "remember", "send"});
  EXPECT_TRUE(faults.empty()) << (faults.empty() ? "" : faults.front());
}

TEST_F(KeyboardWalkTest, EachFaultOfTheWalkIsFoundAndNamed) {
  {
    Form form;  // the order the test reads is not the order Tab takes
    EXPECT_TRUE(names(kit::keyboardWalkFaults(form.window, {"name", "remember", "notes", "send"}),
                      "Tab 2 reached notes (QPlainTextEdit); reading order wants remember"));
  }
  {
    Form form;
    form.remember->setFocusPolicy(Qt::NoFocus);
    EXPECT_TRUE(names(kit::keyboardWalkFaults(form.window, {"name", "notes", "remember", "send"}),
                      "remember is never reached by Tab"));
  }
  {
    Form form;
    EXPECT_TRUE(names(kit::keyboardWalkFaults(form.window, {"name", "notes", "send"}),
                      "Tab 3 reached remember (QCheckBox) \"Remember\"; reading order wants send"));
  }
  {
    Form form;
    form.notes->setTabChangesFocus(false);
    EXPECT_TRUE(names(kit::keyboardWalkFaults(form.window, {"name", "notes", "remember", "send"}),
                      "Tab 3 typed a tab into notes (QPlainTextEdit)"));
  }
  {
    Form form;
    auto* bare = new BareButton("Later", &form.window);
    bare->setObjectName("later");
    form.window.layout()->addWidget(bare);
    kit::settle();
    EXPECT_TRUE(names(kit::keyboardWalkFaults(form.window, {"name", "notes", "remember", "send", "later"}),
                      "Tab 5: later (QPushButton) \"Later\" shows no focus ring"));
  }
}

// A tool button that draws its own ring, made transparent by a style sheet as a bar's buttons are,
// on a light window whose highlight is a pale amber (1.9:1 on white): the ring is measured against
// the window it lies on, not the sheet's clear colours, and shows.
TEST_F(KeyboardWalkTest, ATransparentButtonsOwnRingShowsOnTheWindowUnderIt) {
  class RingedButton final : public QToolButton {
   public:
    using QToolButton::QToolButton;

   protected:
    void paintEvent(QPaintEvent* event) override {
      QToolButton::paintEvent(event);
      QPainter painter(this);
      drawFocusRing(painter, *this, QRectF(rect()), 5);
    }
  };
  // The application's palette: a style-sheeted widget takes its colours from there.
  QPalette palette = QApplication::palette();
  palette.setColor(QPalette::Window, QColor(0xECECEC));
  palette.setColor(QPalette::Base, QColor(0xFFFFFF));
  palette.setColor(QPalette::Text, QColor(0x1A1A1A));
  palette.setColor(QPalette::Highlight, QColor(0xEEAF22));
  QApplication::setPalette(palette);
  QWidget window;
  window.resize(200, 80);
  auto* row = new QHBoxLayout(&window);
  for (const char* name : {"help", "settings"}) {
    auto* button = new RingedButton(&window);
    button->setObjectName(name);
    button->setText("?");
    button->setFixedSize(22, 22);
    button->setFocusPolicy(Qt::StrongFocus);
    button->setStyleSheet("QToolButton { border: none; background: transparent; }");
    row->addWidget(button);
  }
  window.show();
  kit::settle();
  const auto faults = kit::keyboardWalkFaults(window, {"help", "settings"});
  kit::restoreRunPalette();
  EXPECT_TRUE(faults.empty()) << (faults.empty() ? "" : faults.front());
}

TEST_F(KeyboardWalkTest, EscapeAndCtrlWMustEachClose) {
  // A dialog closes on Escape by itself; Ctrl+W is the window's own shortcut.
  std::unique_ptr<QDialog> dialog;
  const auto open = [&](bool ctrlW) {
    return [&, ctrlW]() -> QWidget* {
      dialog = std::make_unique<QDialog>();
      dialog->resize(200, 100);
      if (ctrlW) {
        auto* close = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_W), dialog.get());
        QObject::connect(close, &QShortcut::activated, dialog.get(), &QDialog::reject);
      }
      dialog->show();
      return dialog.get();
    };
  };
  kit::expectClosesOnEscapeAndCtrlW(open(true));
  EXPECT_NONFATAL_FAILURE(kit::expectClosesOnEscapeAndCtrlW(open(false)), "Ctrl+W left");
}

}  // namespace
}  // namespace tamsel::platform::ui
