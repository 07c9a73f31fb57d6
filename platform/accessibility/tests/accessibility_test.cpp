#include <gtest/gtest.h>

#include "platform/accessibility/accessibility_memory.h"
#include "platform/accessibility/workspace_memory.h"
#include "platform/async/main_queue.h"

namespace tamsel::platform::accessibility {
namespace {

struct Desk {
  ManualClock clock{Clock::Instant{std::chrono::seconds(300)}};
  sim::DeskWorld world{clock};
  AccessibilityMemory ax{world, 77};
  std::int32_t editor = world.launchApplication("org.example.editor", "Editor");
  std::int64_t window = *world.addWindow(editor, "Notes", {50, 60, 600, 400});
  std::int64_t field = *world.addField(window, {.value = u"Search", .placeholder = u"Search", .frame = {60, 80, 300, 24}});
  std::int64_t password = *world.addField(window, {.secure = true, .value = u"hunter2", .frame = {60, 120, 300, 24}});
  AXElementRef fieldElement{AXElementRef::Kind::field, editor, field};
};

TEST(AccessibilityMemory, ReadsTheFocusedFieldThroughTheSystemWideAndTheApplicationElement) {
  Desk desk;
  desk.world.focusField(desk.field);
  auto app = Accessibility::applicationElement(desk.editor);
  EXPECT_EQ(copyElement(desk.ax, Accessibility::systemWideElement(), AXNames::focusedUIElement), desk.fieldElement);
  EXPECT_EQ(copyElement(desk.ax, app, AXNames::focusedUIElement), desk.fieldElement);
  EXPECT_EQ(copyText(desk.ax, desk.fieldElement, AXNames::role), u"AXTextField");
  // The field shows only its placeholder: value and placeholder are equal.
  EXPECT_EQ(copyText(desk.ax, desk.fieldElement, AXNames::value), copyText(desk.ax, desk.fieldElement, AXNames::placeholderValue));
  EXPECT_EQ(copyRange(desk.ax, desk.fieldElement, AXNames::selectedTextRange), (TextRange{6, 0}));
  EXPECT_EQ(desk.ax.copyAttributeValue(desk.fieldElement, AXNames::subrole).error(), AXError::noValue);
  EXPECT_EQ(desk.ax.copyAttributeValue(desk.fieldElement, "AXNoSuchThing").error(), AXError::attributeUnsupported);
  EXPECT_EQ(desk.ax.copyAttributeValue(Accessibility::applicationElement(12345), AXNames::role).error(),
            AXError::invalidUIElement);
  EXPECT_EQ(desk.ax.setAttributeValue(app, AXNames::manualAccessibility, true), AXError::success);
  EXPECT_EQ(desk.ax.setAttributeValue(app, AXNames::enhancedUserInterface, true), AXError::success);
  EXPECT_EQ(desk.ax.isAttributeSettable(desk.fieldElement, AXNames::value), true);
  EXPECT_EQ(valueClassName(*desk.ax.copyAttributeValue(desk.fieldElement, AXNames::window)), "element");
}

TEST(AccessibilityWords, RolesAreSaidAsTheDesktopsAccessibilityNamesThem) {
  const std::pair<const char*, const char*> cases[] = {
      {"AXTextArea", "text area"}, {"AXTextField", "entry"},     {"AXSecureTextField", "password text"},
      {"AXSystemWide", "desktop"}, {"AXDisclosureTriangle", "disclosure triangle"},  // unlisted: in words
      {"AX", "AX"},               {"AXe", "AXe"},               {"err=-25205", "err=-25205"}, {"nil", "nil"}, {"", ""},
  };
  for (const auto& [role, words] : cases) EXPECT_EQ(roleWords(role), words) << role;
}

TEST(AccessibilityMemory, SecureFieldsAnswerAsSecureAndKeepTheirText) {
  Desk desk;
  desk.world.focusField(desk.password);
  AXElementRef element{AXElementRef::Kind::field, desk.editor, desk.password};
  EXPECT_EQ(copyText(desk.ax, element, AXNames::subrole), u"AXSecureTextField");
  EXPECT_EQ(desk.ax.copyAttributeValue(element, AXNames::value).error(), AXError::noValue);
  EXPECT_EQ(desk.ax.copyParameterizedAttributeValue(element, AXNames::stringForRange, TextRange{0, 3}).error(), AXError::noValue);
  EXPECT_TRUE(desk.ax.isSecureEventInputEnabled());
  desk.world.focusField(desk.field);
  EXPECT_FALSE(desk.ax.isSecureEventInputEnabled());
  desk.world.setSecureEventInput(true);
  EXPECT_TRUE(desk.ax.isSecureEventInputEnabled());
}

TEST(AccessibilityMemory, AnUntrustedProcessIsRefusedEverything) {
  Desk desk;
  desk.world.setTrusted(77, false);
  EXPECT_FALSE(desk.ax.isProcessTrusted());
  EXPECT_EQ(desk.ax.copyAttributeValue(desk.fieldElement, AXNames::role).error(), AXError::apiDisabled);
  EXPECT_EQ(desk.ax.setAttributeValue(desk.fieldElement, AXNames::focused, true), AXError::apiDisabled);
}

TEST(AccessibilityMemory, FocusCaptureAndReturnBringTheWindowAndFieldBack) {
  Desk desk;
  auto other = desk.world.launchApplication("org.example.other", "Other");
  auto otherWindow = *desk.world.addWindow(other, "Other", {0, 0, 100, 100});
  auto secondWindow = *desk.world.addWindow(desk.editor, "Second", {0, 0, 100, 100});
  desk.world.focusField(desk.field);
  desk.world.activate(other);
  AXElementRef window{AXElementRef::Kind::window, desk.editor, desk.window};
  EXPECT_EQ(desk.ax.setAttributeValue(Accessibility::applicationElement(desk.editor), AXNames::frontmost, true), AXError::success);
  EXPECT_EQ(desk.world.frontmostPid(), desk.editor);
  EXPECT_EQ(desk.ax.performAction(window, AXNames::raise), AXError::success);
  EXPECT_EQ(desk.ax.setAttributeValue(window, AXNames::main, true), AXError::success);
  EXPECT_EQ(desk.ax.setAttributeValue(desk.fieldElement, AXNames::focused, true), AXError::success);
  EXPECT_EQ(desk.world.windows().front().number, desk.window);
  EXPECT_EQ(desk.ax.copyAttributeValue(window, AXNames::main), AXValue{true});
  EXPECT_EQ(desk.ax.performAction(desk.fieldElement, AXNames::raise), AXError::actionUnsupported);
  (void)otherWindow, (void)secondWindow;
}

TEST(WorkspaceMemory, ReportsApplicationsWindowsAndTheirNoticesOnTheObserversQueue) {
  Desk desk;
  MainQueue main;
  WorkspaceMemory workspace(desk.world);
  std::vector<session::Notification> notices;
  for (auto name : {WorkspaceNotifications::didActivateApplication, WorkspaceNotifications::didTerminateApplication}) {
    workspace.notificationCenter().addObserver(std::string(name), session::deliverOn(main),
                                               [&](const session::Notification& n) { notices.push_back(n); });
  }
  std::vector<MouseDownEvent> clicks;
  workspace.addGlobalMouseDownMonitor(session::deliverOn(main), [&](const MouseDownEvent& e) { clicks.push_back(e); });
  desk.clock.advance(std::chrono::seconds(5));
  auto later = desk.world.launchApplication("org.example.later", "Later");
  desk.world.focusField(desk.field);
  desk.world.click({70, 90});
  desk.world.terminateApplication(later);
  EXPECT_TRUE(notices.empty());
  main.runPending();
  ASSERT_EQ(notices.size(), 2u);
  EXPECT_EQ(notices[0].userInfo.at(std::string(WorkspaceNotifications::applicationKey)), std::to_string(desk.editor));
  EXPECT_EQ(notices[1].name, WorkspaceNotifications::didTerminateApplication);
  ASSERT_EQ(clicks.size(), 1u);
  EXPECT_EQ(workspace.ownerProcess(clicks[0].windowNumber), desk.editor);
  EXPECT_EQ(workspace.ownerProcess(0), std::nullopt);
  EXPECT_EQ(workspace.frontmostApplication()->processIdentifier, desk.editor);
  auto editor = *workspace.runningApplication(desk.editor);
  EXPECT_DOUBLE_EQ(editor.launchUptime, 300);
  EXPECT_EQ(workspace.screens().front(), (sim::Rect{0, 0, 1920, 1080}));
  EXPECT_EQ(workspace.screenInfos().front().visibleFrame, (sim::Rect{0, 0, 1920, 1080})) << "no work area: the whole screen";
  desk.world.setVisibleFrames({{0, 30, 1920, 1050}});
  EXPECT_EQ(workspace.screenInfos().front(), (ScreenInfo{{0, 0, 1920, 1080}, {0, 30, 1920, 1050}, "Screen 1", 1}));
  EXPECT_EQ(workspace.mouseLocation(), (sim::Point{70, 1080 - 90})) << "AppKit's bottom-left space";
}

}  // namespace
}  // namespace tamsel::platform::accessibility
