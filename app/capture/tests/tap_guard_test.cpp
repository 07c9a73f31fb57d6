#include "app/capture/tap_guard.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "app/capture/tests/hotkey_test_support.h"

namespace tamsel::app::capture {
namespace {

using namespace testing;
using Reason = TapGuard::Reason;

class TapGuardTest : public ::testing::Test {
 protected:
  void SetUp() override { writeExecutable(executable, "first build"); }
  void TearDown() override {
    if (guard) guard->disarm();
  }

  static void writeFile(const std::filesystem::path& path, const std::string& content) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
  }
  static void writeExecutable(const std::filesystem::path& path, const std::string& content) {
    writeFile(path, content);
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  }
  std::shared_ptr<TapGuard> makeGuard() { return makeGuard(desk.log); }
  std::shared_ptr<TapGuard> makeGuard(LogRecord& log) {
    return TapGuard::make({desk.clock, desk.main.executor(), desk.accessibility, desk.notifications, log.sinks(), executable},
                          [this] { ++portsDropped; });
  }
  std::shared_ptr<platform::event_tap::EventTapPort> makeTap() {
    return desk.taps.createTap(platform::event_tap::keyDownMask, [](const KeyEvent&) { return false; });
  }
  // One watchdog tick of `seconds`: waits until the watchdog sleeps, moves the clock, and waits
  // until it sleeps again (its tick done).
  void tick(double seconds = TapGuard::tickSeconds) {
    ASSERT_TRUE(eventually([&] { return desk.clock.pendingWakes() == 1; })) << "the watchdog is not asleep";
    desk.clock.advance(platform::Clock::durationOf(seconds));
    ASSERT_TRUE(eventually([&] { return desk.clock.pendingWakes() == 1; })) << "the watchdog did not sleep again";
  }
  void ticks(int count) {
    for (int i = 0; i < count; ++i) tick();
  }
  // Answers the outstanding ping as the main thread does.
  void answer() { desk.main.runPending(); }

  MemoryDesk desk;
  std::filesystem::path executable = desk.folder.path() / "Tamsel";
  std::shared_ptr<TapGuard> guard;
  int portsDropped = 0;
};

TEST_F(TapGuardTest, AStalledMainThreadDisablesTheTapUntilItAnswersAgain) {
  guard = makeGuard();
  auto tap = makeTap();
  guard->arm(tap);
  ticks(1);  // the ping goes out at +0.25
  ticks(3);
  answer();  // answered at +1.0, before the tick that would count it late
  ticks(1);
  EXPECT_EQ(guard->tripped(), std::nullopt);
  // Spacing: the next ping leaves 0.5 s after the answer (+1.5), and trips at the first tick more
  // than 1.0 s after it (+2.75).
  ticks(5);
  EXPECT_EQ(guard->tripped(), std::nullopt);
  EXPECT_TRUE(tap->isEnabled());
  ticks(1);
  EXPECT_EQ(guard->tripped(), Reason::mainStalled);
  EXPECT_FALSE(tap->isEnabled());
  EXPECT_TRUE(tap->isValid()) << "a stall only disables the tap";
  EXPECT_EQ(desk.world.injectKey(keyDown(0, 0, "a")).field, desk.field) << "keys go straight to the field";
  ticks(2);  // still stalled: nothing more is logged
  answer();
  ticks(1);
  EXPECT_EQ(guard->tripped(), std::nullopt);
  EXPECT_TRUE(tap->isEnabled());
  EXPECT_EQ(portsDropped, 0);
  EXPECT_EQ(desk.log.text(), (std::vector<std::string>{"KEY WATCH GUARD tripped: mainStalled (main thread unanswered for 1000 ms)",
                                                        "KEY WATCH GUARD recovered from mainStalled after a 1750 ms main-thread stall"}));
  EXPECT_EQ(desk.log.unified(), (std::vector<std::string>{"fault: Keyboard tap taken out of the event path: mainStalled",
                                                           "info: Keyboard tap back in the event path: main thread responsive again"}));
}

TEST_F(TapGuardTest, AHeldUpWatchdogRestartsThePingsClockInsteadOfTripping) {
  guard = makeGuard();
  auto tap = makeTap();
  guard->arm(tap);
  ticks(1);   // ping at +0.25
  tick(2.0);  // the machine slept: +2.25, the ping counts from now
  ticks(4);   // +3.25: 1.0 s, not more
  EXPECT_EQ(guard->tripped(), std::nullopt);
  ticks(1);
  EXPECT_EQ(guard->tripped(), Reason::mainStalled);
}

TEST_F(TapGuardTest, FinalReasonsWinAndASecondStallIsSilent) {
  struct Case {
    std::vector<Reason> trips;
    Reason recorded;
    std::size_t textLines;
  };
  for (const Case& c : {
           Case{{Reason::mainStalled, Reason::mainStalled}, Reason::mainStalled, 1},
           Case{{Reason::mainStalled, Reason::trustLost}, Reason::mainStalled, 2},
           Case{{Reason::trustLost, Reason::terminating}, Reason::terminating, 2},
           Case{{Reason::mainStalled, Reason::binaryReplaced}, Reason::binaryReplaced, 2},
           Case{{Reason::terminating, Reason::trustLost, Reason::mainStalled, Reason::binaryReplaced}, Reason::terminating, 3},
       }) {
    LogRecord log;
    auto tripped = makeGuard(log);
    for (auto reason : c.trips) tripped->trip(reason);
    EXPECT_EQ(tripped->tripped(), c.recorded) << TapGuard::rawValue(c.trips.back());
    EXPECT_EQ(log.text().size(), c.textLines) << TapGuard::rawValue(c.trips.back());
  }
  desk.main.runPending();

  // trustLost over a stall keeps the stall's reason but still drops the port.
  guard = makeGuard();
  auto tap = makeTap();
  guard->arm(tap);
  guard->trip(Reason::mainStalled);
  EXPECT_TRUE(tap->isValid());
  guard->trip(Reason::trustLost);
  EXPECT_EQ(guard->tripped(), Reason::mainStalled);
  EXPECT_FALSE(tap->isValid());
  EXPECT_EQ(portsDropped, 0) << "the port-dropped action runs on the main queue";
  answer();
  EXPECT_EQ(portsDropped, 1);
  // A new tap clears a recoverable reason; a final one stays through arm().
  guard->arm(makeTap());
  EXPECT_EQ(guard->tripped(), std::nullopt);
  guard->trip(Reason::terminating);
  guard->arm(makeTap());
  EXPECT_EQ(guard->tripped(), Reason::terminating);
}

TEST_F(TapGuardTest, AReplacedExecutableDropsThePortAndAsksForARelaunch) {
  struct Case {
    const char* what;
    bool presentAtCreation;
    std::function<void(const std::filesystem::path&)> change;
    bool replaced;
  };
  // A linker's output: written under a temporary name in the same folder, then renamed over.
  const auto linked = [](const std::filesystem::path& path) {
    writeExecutable(path.string() + ".mold-1234", "first build");  // same size, another file
    std::filesystem::rename(path.string() + ".mold-1234", path);
  };
  const auto besideIt = [](const std::filesystem::path& path) {
    writeExecutable(path.string() + ".mold-1234", "half a build");
    std::filesystem::remove(path.string() + ".mold-1234");
  };
  const auto removed = [](const std::filesystem::path& path) { std::filesystem::remove(path); };
  // The old file renamed away for the linker to reuse, the path missing until the new one arrives.
  const auto movedAwayThenLinked = [&](const std::filesystem::path& path) {
    std::filesystem::rename(path, path.string() + ".old");
    linked(path);
  };
  const auto notExecutable = [](const std::filesystem::path& path) {
    writeFile(path.string() + ".new", "no program");
    std::filesystem::rename(path.string() + ".new", path);
  };
  const auto accessed = [](const std::filesystem::path& path) {
    const timespec times[2] = {{.tv_sec = 12345, .tv_nsec = 0}, {.tv_sec = 0, .tv_nsec = UTIME_OMIT}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  };
  const auto created = [](const std::filesystem::path& path) { writeExecutable(path, "late"); };
  for (const Case& c : {Case{"linked over", true, linked, true}, Case{"a temporary file beside it", true, besideIt, false},
                        Case{"removed", true, removed, false}, Case{"moved away, then linked", true, movedAwayThenLinked, true},
                        Case{"replaced by a file that is no program", true, notExecutable, false},
                        Case{"access time only", true, accessed, false}, Case{"missing both times", false, [](auto&) {}, false},
                        Case{"missing at creation only", false, created, true}}) {
    SCOPED_TRACE(c.what);
    writeExecutable(executable, "first build");
    std::filesystem::remove(executable.string() + ".old");
    if (!c.presentAtCreation) std::filesystem::remove(executable);
    LogRecord log;
    guard = makeGuard(log);
    auto tap = makeTap();
    guard->arm(tap);
    c.change(executable);
    portsDropped = 0;
    const auto noticesBefore = desk.notifications.postedNames().size();
    if (c.replaced) {
      // The folder's watch reports on a thread of its own: tick until the guard has seen it.
      for (int i = 0; i < 400 && guard->tripped() != Reason::binaryReplaced; ++i) {
        if (desk.clock.pendingWakes() == 1) desk.clock.advance(platform::Clock::durationOf(TapGuard::tickSeconds));
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      ASSERT_TRUE(log.waitForText("KEY WATCH GUARD tripped: binaryReplaced"));
      EXPECT_EQ(guard->tripped(), Reason::binaryReplaced);
      EXPECT_FALSE(tap->isValid());
      ASSERT_TRUE(eventually([&] {
        desk.main.runPending();
        return desk.notifications.postedNames().size() == noticesBefore + 1;
      }));
      EXPECT_EQ(desk.notifications.postedNames().back(), relaunchRequiredNotification);
      EXPECT_EQ(portsDropped, 1);
      EXPECT_EQ(desk.clock.pendingWakes(), 0u) << "the watchdog ended";
      guard->arm(makeTap());  // the ended watchdog is not replaced
      EXPECT_EQ(desk.clock.pendingWakes(), 0u);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));  // whatever the watch reports has arrived
      ticks(2);
      EXPECT_EQ(guard->tripped(), std::nullopt);
      EXPECT_TRUE(tap->isEnabled());
      EXPECT_TRUE(log.text().empty());
    }
    guard->disarm();
    guard.reset();
    // Wake the cancelled watchdog's last sleep before the next case counts sleeps.
    desk.clock.advance(platform::Clock::durationOf(1));
    desk.main.runPending();
  }
}

TEST_F(TapGuardTest, TrustIsCheckedOnTheFirstTickAndItsLossDropsThePort) {
  desk.world.setTrusted(MemoryDesk::pid, false);  // after the tap exists
  guard = makeGuard();
  auto tap = desk.taps.createTap(platform::event_tap::keyDownMask, [](const KeyEvent&) { return false; });
  EXPECT_EQ(tap, nullptr) << "an untrusted process gets no tap";
  desk.world.setTrusted(MemoryDesk::pid, true);
  tap = makeTap();
  desk.world.setTrusted(MemoryDesk::pid, false);
  guard->arm(tap);
  ticks(1);
  EXPECT_EQ(guard->tripped(), Reason::trustLost);
  EXPECT_FALSE(tap->isValid());
  answer();
  EXPECT_EQ(portsDropped, 1);
  EXPECT_EQ(desk.log.text(), (std::vector<std::string>{"KEY WATCH GUARD tripped: trustLost"}));
  ticks(4);  // nothing is guarded: no more checks or pings
  EXPECT_EQ(desk.log.text().size(), 1u);
  EXPECT_EQ(desk.main.runPending(), 0u);
}

}  // namespace
}  // namespace tamsel::app::capture
