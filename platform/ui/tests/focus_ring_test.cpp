// The ring around a control that paints its own strong fill: drawn just outside it in the palette of
// what holds it (the control's style sheet turns its own text white), and following the control to
// the widget a layout moves it into; without it the walk finds no ring.
#include <gtest/gtest.h>

#include <QPushButton>
#include <QVBoxLayout>

#include "platform/ui/focus_ring.h"
#include "platform/ui/testing/keyboard_walk.h"
#include "platform/ui/testing/view_test_kit.h"

namespace tamsel::platform::ui {
namespace {

namespace kit = testing;

struct FocusRingTest : kit::ViewTest {};

TEST_F(FocusRingTest, AFilledButtonShowsTheRingAroundItInTheHoldersPalette) {
  for (const bool ringed : {true, false}) {
    SCOPED_TRACE(ringed ? "ringed" : "bare");
    QWidget window;
    window.resize(320, 120);
    auto* holder = new QWidget(&window);
    auto* fill = new QPushButton("Record", &window);  // the layout below moves it into the holder
    fill->setObjectName("fill");
    fill->setStyleSheet("QPushButton { background: #ff9500; color: white; border-radius: 6px; padding: 6px; }");
    if (ringed) showFocusRingAround(*fill, 6);
    auto* column = new QVBoxLayout(holder);
    column->setContentsMargins(12, 12, 12, 12);
    column->addWidget(fill);
    (new QVBoxLayout(&window))->addWidget(holder);
    window.show();
    kit::settle();
    const auto faults = kit::keyboardWalkFaults(window, {"fill"});
    if (ringed) EXPECT_TRUE(faults.empty()) << (faults.empty() ? "" : faults.front());
    else EXPECT_FALSE(faults.empty()) << "a fill that hides the style's ring";
  }
}

}  // namespace
}  // namespace tamsel::platform::ui
