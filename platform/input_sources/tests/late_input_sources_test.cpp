// The input sources of a framework that starts after the program: absent answers while it is not
// reached, tries at most once per interval, and every call reaches it once it answers.
#include "platform/input_sources/late_input_sources.h"

#include <gtest/gtest.h>

#include "platform/input_sources/input_sources_memory.h"

namespace tamsel::platform::input_sources {
namespace {

TEST(LateInputSources, AFrameworkStartedLaterIsReachedOnTheNextCallAfterTheInterval) {
  ManualClock clock{Clock::Instant{std::chrono::seconds(10)}};
  sim::DeskWorld world{clock};
  session::RecordingNotificationCenter center;
  bool running = false;
  int tries = 0;
  LateInputSources late(center, clock, [&]() -> std::unique_ptr<InputSources> {
    ++tries;
    return running ? std::make_unique<InputSourcesMemory>(world, center) : nullptr;
  });
  const InputSource tamselInput{"org.tamsel.inputmethod.Tamsel.source", "org.tamsel.inputmethod.Tamsel", "Tamsel",
                                "/opt/tamsel/TamselInput"};
  // No daemon: every change says so, nothing is listed, and the calls within the interval ask once.
  EXPECT_EQ(late.registerInputSource(tamselInput), noInputMethodService);
  EXPECT_TRUE(late.list(std::nullopt, true).empty());
  EXPECT_EQ(late.enable(tamselInput.sourceID), noInputMethodService);
  EXPECT_FALSE(late.openApplication("/opt/tamsel/TamselInput").has_value());
  EXPECT_EQ(tries, 1);
  EXPECT_FALSE(late.connected());

  running = true;  // the daemon starts
  EXPECT_EQ(late.select(tamselInput.sourceID), noInputMethodService) << "within the interval: not asked again";
  EXPECT_EQ(tries, 1);
  clock.advance(LateInputSources::retryInterval);
  ASSERT_EQ(late.registerInputSource(tamselInput), noErr) << "\"Check again\" reaches it";
  EXPECT_TRUE(late.connected());
  EXPECT_EQ(late.enable(tamselInput.sourceID), noErr);
  EXPECT_EQ(late.select(tamselInput.sourceID), noErr);
  const auto listed = late.list("org.tamsel.inputmethod.Tamsel", false);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_TRUE(listed[0].enabled && listed[0].selected);
  clock.advance(std::chrono::minutes(1));
  (void)late.list(std::nullopt, true);
  EXPECT_EQ(tries, 2) << "once reached, never asked again";
}

}  // namespace
}  // namespace tamsel::platform::input_sources
