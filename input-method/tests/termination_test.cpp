// The orderly shutdown on a driven clock and a hand-run main queue, and the stall watchdog.
#include "input-method/input_method_termination.h"

#include <gtest/gtest.h>

#include <csignal>

#include "input-method/tests/ime_twin.h"

namespace tamsel::input_method {
namespace {

using namespace std::chrono_literals;
using testing::ImeTwin;

struct Shutdown {
  ImeTwin twin;
  int exits = 0;
  int hardExits = 0;
  InputMethodTermination termination{
      {twin.bridge, nullptr, twin.main.queue(), twin.clock, [this] { ++hardExits; }, twin.log.sink()}};

  Shutdown() { termination.install(twin.server.get()); }
  void signal(int number) {
    termination.begin(InputMethodTermination::name(number), [this] { ++exits; });
  }
  // Advances in poll steps, running the main queue after each, until `elapsed` has passed.
  void runFor(std::chrono::milliseconds elapsed) {
    twin.main.runAll();
    for (auto passed = 0ms; passed < elapsed; passed += 10ms) {
      twin.clock.advance(10ms);
      twin.main.runAll();
    }
  }
  std::vector<std::string> shutdownLines() const {
    std::vector<std::string> lines;
    for (const auto& line : twin.log.lines()) {
      if (line.starts_with("SHUTDOWN")) lines.push_back(line);
    }
    return lines;
  }
};

TEST(InputMethodTermination, IdleShutdownRunsItsStepsAtOnce) {
  Shutdown shutdown;
  shutdown.signal(SIGTERM);
  shutdown.twin.main.runAll();
  auto lines = shutdown.shutdownLines();
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_TRUE(lines[0].starts_with("SHUTDOWN handlers installed pid="));
  EXPECT_TRUE(lines[1].starts_with("SHUTDOWN begin reason=SIGTERM pid=")) << lines[1];
  EXPECT_NE(lines[1].find(" route=idle controllers=0 [pids ]"), std::string::npos) << lines[1];
  EXPECT_EQ(lines[2], "SHUTDOWN told Tamsel=false");
  EXPECT_EQ(lines[3], "SHUTDOWN retire after 0 ms route=idle commitShownText=false");
  EXPECT_EQ(lines[4], "SHUTDOWN route idle → idle; controllers=0 [pids ]");
  EXPECT_EQ(lines[5], "SHUTDOWN paletteWillTerminate → true");
  EXPECT_EQ(lines[6], "SHUTDOWN done in 0 ms; exiting");
  EXPECT_EQ(shutdown.exits, 1);
  EXPECT_TRUE(shutdown.termination.finished());
  // A request after the end is answered at once.
  shutdown.termination.begin("quit", [&] { ++shutdown.exits; });
  EXPECT_EQ(shutdown.exits, 2);
}

TEST(InputMethodTermination, LiveRouteGetsItsGraceThenItsShownTextIsCommitted) {
  Shutdown shutdown;
  auto& twin = shutdown.twin;
  ASSERT_TRUE(twin.world.focusField(twin.field));
  twin.showLiveRoute("still talking");
  shutdown.signal(SIGTERM);
  shutdown.runFor(1490ms);
  EXPECT_EQ(twin.log.count("SHUTDOWN retire"), 0u);
  shutdown.signal(SIGINT);  // joins the shutdown under way
  EXPECT_EQ(twin.log.count("SHUTDOWN SIGINT while already leaving"), 1u);
  shutdown.runFor(10ms);
  EXPECT_EQ(twin.log.count("SHUTDOWN retire after 1500 ms route=live commitShownText=true"), 1u);
  EXPECT_EQ(twin.value(twin.field), u"still talking");
  EXPECT_EQ(twin.world.field(twin.field)->marked.location, platform::sim::NSNotFound);
  EXPECT_EQ(shutdown.exits, 2);  // both signals' completions
  EXPECT_EQ(twin.log.count("SHUTDOWN done in 1500 ms; exiting"), 1u);
  EXPECT_EQ(shutdown.hardExits, 0);
}

TEST(InputMethodTermination, HungMainThreadMeetsTheHardDeadline) {
  Shutdown shutdown;
  shutdown.signal(SIGHUP);  // the drive step never runs: the main queue is not served
  shutdown.twin.clock.advance(2599ms);
  EXPECT_EQ(shutdown.hardExits, 0);
  shutdown.twin.clock.advance(1ms);
  EXPECT_EQ(shutdown.hardExits, 1);
  EXPECT_EQ(shutdown.twin.log.count("SHUTDOWN hard deadline 2600 ms reached; exiting"), 1u);
  EXPECT_EQ(shutdown.twin.log.count("SHUTDOWN begin reason=SIGHUP"), 1u);
}

TEST(InputMethodTermination, SignalNames) {
  EXPECT_EQ(InputMethodTermination::name(SIGHUP), "SIGHUP");
  EXPECT_EQ(InputMethodTermination::name(SIGINT), "SIGINT");
  EXPECT_EQ(InputMethodTermination::name(SIGTERM), "SIGTERM");
  EXPECT_EQ(InputMethodTermination::name(10), "signal 10");
}

TEST(MainStallWatchdog, StallIsLoggedOnceWithItsLabelAndItsEnd) {
  platform::ManualClock clock;
  testing::ManualMain main;
  testing::LogRecorder log;
  MainStallWatchdog watchdog(main.queue(), clock, log.sink());
  // Answered within 500 ms: no lines.
  watchdog.tick();
  clock.advance(250ms);
  main.runAll();
  watchdog.tick();
  clock.advance(250ms);
  main.runAll();
  EXPECT_TRUE(log.lines().empty());

  // The main thread is busy in "deactivateServer" for 3 s.
  watchdog.during("deactivateServer", [&] {
    watchdog.tick();  // the ping of the last answer
    for (int i = 0; i < 12; ++i) {
      clock.advance(250ms);
      watchdog.tick();
    }
  });
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_EQ(log.lines()[0], "⛔️ MAIN STALL 500 ms so far during deactivateServer");
  watchdog.mark("animation frame");
  main.runAll();
  ASSERT_EQ(log.lines().size(), 2u);
  EXPECT_EQ(log.lines()[1], "✅ MAIN STALL ended after 3000 ms (main now: animation frame)");
}

}  // namespace
}  // namespace tamsel::input_method
