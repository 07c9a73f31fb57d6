// The input sources of a framework that starts after the program: absent answers while it is not
// reached, tries at most once per interval, and every call reaches it once it answers.
#include "platform/input_sources/late_input_sources.h"

#include <gtest/gtest.h>

#include <algorithm>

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

// A framework whose service may end (a daemon that quits), over the in-memory registry.
class EndingSources final : public InputSources {
 public:
  EndingSources(sim::DeskWorld& world, session::NotificationCenter& center, const bool& ended)
      : InputSources(center), memory_(world, center), ended_(ended) {}
  std::int32_t registerInputSource(const InputSource& descriptor) override { return memory_.registerInputSource(descriptor); }
  std::int32_t enable(const std::string& sourceID) override { return memory_.enable(sourceID); }
  std::int32_t disable(const std::string& sourceID) override { return memory_.disable(sourceID); }
  std::int32_t select(const std::string& sourceID) override { return memory_.select(sourceID); }
  std::expected<std::int32_t, std::string> openApplication(const std::string& executable) override {
    return memory_.openApplication(executable);
  }
  std::optional<std::chrono::system_clock::time_point> loginStartedAt() const override { return std::nullopt; }
  bool alive() const override { return !ended_; }

 protected:
  std::vector<InputSource> all() const override { return memory_.list(std::nullopt, true); }

 private:
  InputSourcesMemory memory_;
  const bool& ended_;
};

// A daemon that restarts: the ended one is let go and the new one asked for at once (no interval
// since the last try), its return announced once; one that stays down is asked at the usual rate.
TEST(LateInputSources, AFrameworkWhoseServiceEndedIsReachedAgainAndItsReturnAnnounced) {
  ManualClock clock{Clock::Instant{std::chrono::seconds(10)}};
  sim::DeskWorld world{clock};
  session::RecordingNotificationCenter center;
  bool ended = false;
  bool running = true;
  int tries = 0;
  LateInputSources late(center, clock, [&]() -> std::unique_ptr<InputSources> {
    ++tries;
    ended = false;
    return running ? std::make_unique<EndingSources>(world, center, ended) : nullptr;
  });
  EXPECT_TRUE(late.alive());
  EXPECT_EQ(tries, 1);
  auto started = [&] {
    const auto names = center.postedNames();
    return std::count(names.begin(), names.end(), std::string(InputSourceNotifications::serviceStarted));
  };
  EXPECT_EQ(started(), 0) << "the first reach is no return";

  ended = true;  // the daemon restarts at once
  EXPECT_TRUE(late.alive());
  EXPECT_EQ(tries, 2) << "asked again at once, within the interval of the first try";
  EXPECT_EQ(started(), 1);

  ended = true;
  running = false;  // it quits and stays down
  EXPECT_FALSE(late.alive());
  EXPECT_EQ(late.select("any"), noInputMethodService);
  EXPECT_EQ(tries, 3);
  running = true;
  clock.advance(LateInputSources::retryInterval);
  EXPECT_TRUE(late.alive());
  EXPECT_EQ(tries, 4);
  EXPECT_EQ(started(), 2);
}

}  // namespace
}  // namespace tamsel::platform::input_sources
