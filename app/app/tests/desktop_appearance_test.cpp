// The program's palette before and without a desktop preference: with no session bus, and with a bus
// where no settings portal answers, the windows draw in the kit's light palette, not Qt's stock one
// that the views' colours were not made for.
#include <gtest/gtest.h>

#include <QApplication>
#include <QStyle>

#include "app/app/desktop_appearance.h"
#include "app/views/kit/window_palette.h"
#include "platform/async/main_queue.h"
#include "platform/session/tests/private_bus.h"
#include "platform/ui/testing/view_test_kit.h"

namespace tamsel::app {
namespace {

namespace kit = platform::ui::testing;
using platform::ui::Appearance;

TEST(DesktopAppearance, WithoutAnAnswerTheWindowsDrawInTheKitsLightPalette) {
  kit::app();
  const QPalette light = views::windowPalette(Appearance::light);
  for (const bool withBus : {false, true}) {
    SCOPED_TRACE(withBus ? "a bus without a portal" : "no bus");
    QApplication::setPalette(QApplication::style()->standardPalette());
    ASSERT_NE(QApplication::palette().color(QPalette::Window), light.color(QPalette::Window));
    std::optional<platform::session::testing::PrivateBus> bus;
    if (withBus) bus.emplace();
    platform::MainQueue main;
    DesktopAppearance appearance(bus ? bus->connect() : nullptr, main.executor(), nullptr);
    // The portal's read fails on the pool; whatever it queues runs here.
    main.waitForWork(std::chrono::milliseconds(200));
    main.runPending();
    for (const auto role : {QPalette::Window, QPalette::WindowText, QPalette::Base, QPalette::Button, QPalette::Highlight})
      EXPECT_EQ(QApplication::palette().color(role), light.color(role)) << role;
  }
}

}  // namespace
}  // namespace tamsel::app
