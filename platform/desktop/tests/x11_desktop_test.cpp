// The choice of desktop, and the X11 desktop it picks on a private X11 desktop with the GTK window.
#include <cstdlib>

#include <gtest/gtest.h>

#include "platform/desktop/desktop.h"
#include "platform/input_method_kit/ibus_input_method.h"
#include "platform/session/notification_center.h"
#include "platform/testing/desktop/desktop_session.h"

namespace tamsel::platform::desktop {
namespace {

TEST(ChooseDesktopKind, TheSettingDecidesAndAHeadlessRunStaysSimulated) {
  session::NotificationCenter center;
  ::setenv("TAMSEL_DESKTOP", "sim", 1);
  ::setenv("DISPLAY", ":0", 1);
  EXPECT_EQ(chooseDesktopKind(), DesktopKind::simulated);
  ::setenv("TAMSEL_DESKTOP", "x11", 1);
  EXPECT_EQ(chooseDesktopKind(), DesktopKind::x11);
  ::unsetenv("TAMSEL_DESKTOP");
  ::unsetenv("DISPLAY");
  EXPECT_EQ(chooseDesktopKind(), DesktopKind::simulated);
  EXPECT_FALSE(connectX11Desktop({.bundleID = "org.tamsel.Test", .name = "Test"}, [](std::function<void()> work) { work(); }, center, Clock::monotonic()).has_value());
}

TEST(ConnectDesktop, PicksTheX11DesktopWhereItsServicesAnswer) {
  TAMSEL_DESKTOP_LANE(session);
  ::unsetenv("TAMSEL_DESKTOP");
  auto window = session->openTestWindow();
  ASSERT_TRUE(window.has_value()) << window.error();
  session::NotificationCenter center;
  auto desk = connectDesktop({"org.example.test", "Test"}, [](std::function<void()> work) { work(); }, center,
                             Clock::monotonic());
  ASSERT_TRUE(desk.has_value()) << desk.error().description();
  EXPECT_EQ(desk->kind, DesktopKind::x11);
  auto front = desk->workspace->frontmostApplication();
  ASSERT_TRUE(front.has_value());
  EXPECT_EQ(front->processIdentifier, (*window)->pid());
  auto app = desk->accessibility->copyAttributeValue(accessibility::AXElementRef::systemWide(),
                                                     accessibility::AXNames::focusedApplication);
  ASSERT_TRUE(app.has_value());
  EXPECT_EQ(std::get<accessibility::AXElementRef>(*app).pid, (*window)->pid());
  EXPECT_NE(desk->eventTaps->createTap(event_tap::keyDownMask, [](const event_tap::KeyEvent&) { return false; }), nullptr);
  EXPECT_EQ(makeIMKServer(*desk, "x", "y", nullptr), nullptr) << "no input sources yet";
  // Without an IBus daemon the sources are there and refuse every change (a program still starts).
  ASSERT_NE(desk->inputSources, nullptr);
  if (!input_method_kit::ibusAddress()) {
    EXPECT_EQ(desk->inputSources->registerInputSource({.sourceID = "org.example.test", .bundleID = "org.example.test"}),
              input_sources::noInputMethodService);
    EXPECT_TRUE(desk->inputSources->list(std::nullopt, true).empty());
    EXPECT_FALSE(desk->inputSources->openApplication("org.example.test").has_value());
  }
}

}  // namespace
}  // namespace tamsel::platform::desktop
