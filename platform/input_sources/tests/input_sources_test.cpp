#include "platform/input_sources/input_sources_memory.h"

#include <gtest/gtest.h>

#include "platform/async/main_queue.h"

namespace tamsel::platform::input_sources {
namespace {

struct Desk {
  ManualClock clock{Clock::Instant{std::chrono::seconds(10)}};
  sim::DeskWorld world{clock};
  session::RecordingNotificationCenter center;
  InputSourcesMemory sources{world, center};
  InputSource tamselInput{"org.tamsel.inputmethod.Tamsel.source", "org.tamsel.inputmethod.Tamsel", "Tamsel",
                          "/opt/tamsel/TamselInput"};
};

TEST(InputSourcesMemory, RegisterEnableSelectAndListWithTheFlags) {
  Desk desk;
  ASSERT_EQ(desk.sources.registerInputSource(desk.tamselInput), noErr);
  EXPECT_EQ(desk.sources.list("org.tamsel.inputmethod.Tamsel", false).size(), 0u) << "installed, not enabled";
  auto listed = desk.sources.list("org.tamsel.inputmethod.Tamsel", true);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_FALSE(listed[0].enabled);
  EXPECT_EQ(desk.sources.select(desk.tamselInput.sourceID), paramErr) << "a disabled source cannot be selected";
  EXPECT_EQ(desk.sources.enable(desk.tamselInput.sourceID), noErr);
  EXPECT_EQ(desk.sources.select(desk.tamselInput.sourceID), noErr);
  listed = desk.sources.list("org.tamsel.inputmethod.Tamsel", false);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_TRUE(listed[0].enabled && listed[0].selected && listed[0].selectCapable && listed[0].enableCapable);
  EXPECT_FALSE(desk.sources.list(sim::defaultKeyboardLayoutBundleID, true).at(0).selected);
  // A refresh of the registration keeps the source enabled and selected.
  EXPECT_EQ(desk.sources.registerInputSource(desk.tamselInput), noErr);
  EXPECT_TRUE(desk.sources.list("org.tamsel.inputmethod.Tamsel", false)[0].selected);
  EXPECT_EQ(desk.center.postedNames(),
            (std::vector<std::string>{std::string(InputSourceNotifications::enabledNonKeyboardInputSourcesChanged),
                                      std::string(InputSourceNotifications::selectedKeyboardInputSourceChanged)}));
  // Disabling the selected input method falls back to the keyboard layout.
  EXPECT_EQ(desk.sources.disable(desk.tamselInput.sourceID), noErr);
  EXPECT_TRUE(desk.sources.list(sim::defaultKeyboardLayoutBundleID, true).at(0).selected);
}

TEST(InputSourcesMemory, RefusesBadDescriptorsAndOpensOneCopyOfAnInputMethod) {
  Desk desk;
  auto bad = desk.tamselInput;
  bad.sourceID = "../escape";
  EXPECT_EQ(desk.sources.registerInputSource(bad), paramErr);
  EXPECT_EQ(desk.sources.enable("org.example.none"), paramErr);
  auto cannot = desk.tamselInput;
  cannot.enableCapable = false;
  desk.sources.registerInputSource(cannot);
  EXPECT_EQ(desk.sources.enable(cannot.sourceID), paramErr);
  auto first = desk.sources.openApplication("/opt/tamsel/TamselInput");
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(desk.sources.openApplication("/opt/tamsel/TamselInput"), first);
  EXPECT_FALSE(desk.sources.openApplication("/bin/false").has_value());
  desk.clock.advance(std::chrono::seconds(60));
  auto login = *desk.sources.loginStartedAt();
  auto expected = std::chrono::system_clock::now() - std::chrono::seconds(60);
  EXPECT_LT(std::chrono::abs(login - expected), std::chrono::seconds(5));
}

}  // namespace
}  // namespace tamsel::platform::input_sources
