// The quit on a ManualClock and a hand-run main queue, with the runtime's stop scripted: how long it
// takes and what it answers.
#include "app/app/quit_controller.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <string>
#include <vector>

#include "platform/async/main_queue.h"
#include "platform/async/sleep.h"

namespace tamsel::app {
namespace {

using namespace std::chrono_literals;
using platform::async::Async;

struct QuitRig {
  platform::MainQueue queue;
  platform::async::MainActor main{queue};
  platform::ManualClock clock;
  std::vector<std::string> lines;  // the log, with the rig's own events among them
  platform::Clock::Duration stopTakes = 300ms;
  bool stopAnswers = true;
  std::vector<std::string> flushFailures;  // what flushDefaults reports it could not write
  int replies = 0;
  int refusals = 0;  // how often later starts were told to wait

  QuitController quit{{
      .main = main,
      .clock = clock,
      .log = [this](std::string_view line) { lines.emplace_back(line); },
      .takeKeyboardOutOfPlay =
          [this] {
            clock.advance(2ms);
            lines.emplace_back("<keyboard out of play>");
          },
      .refuseOtherStarts = [this] { ++refusals; },
      .stopRuntime = [this]() -> Async<bool> {
        lines.emplace_back("<runtime stop begins>");
        (void)co_await platform::async::sleep(stopTakes, clock);
        lines.emplace_back("<runtime stop ends>");
        co_return stopAnswers;
      },
      .reply = [this] { ++replies; },
      .flushDefaults =
          [this] {
            lines.emplace_back("<defaults flushed>");
            return flushFailures;
          },
      .hardExit = [this] { lines.emplace_back("<_exit>"); },
  }};

  void advance(platform::Clock::Duration step) {
    clock.advance(step);
    main.runPending();
  }
};

TEST(QuitController, AStopInTimeRepliesOnceAndLeavesNormally) {
  QuitRig rig;
  rig.quit.requestQuit("signal SIGTERM from pid 4242 (bash)");
  EXPECT_EQ(rig.refusals, 1);  // at once: a start from now on waits for this process to end
  rig.main.runPending();
  rig.quit.requestQuit("signal SIGINT from pid 4242 (bash)");  // a second request changes nothing
  EXPECT_EQ(rig.refusals, 1);
  rig.advance(300ms);
  EXPECT_EQ(rig.replies, 1);
  rig.advance(5s);  // the limit passes after the reply: nothing more
  EXPECT_EQ(rig.replies, 1);
  rig.quit.willTerminate();
  EXPECT_EQ(rig.lines, (std::vector<std::string>{"QUIT requested: signal SIGTERM from pid 4242 (bash)",
                                                 "<keyboard out of play>", "SHUTDOWN: keyboard tap, hotkeys, volume 2 ms",
                                                 "<runtime stop begins>", "<runtime stop ends>",
                                                 "SHUTDOWN: quitting after 302 ms", "<defaults flushed>"}));
  EXPECT_FALSE(rig.quit.leaveWithoutTeardown());
}

TEST(QuitController, AStopThatCannotConfirmQuiescenceLeavesThroughExitAfterFlushing) {
  QuitRig rig;
  rig.stopAnswers = false;
  rig.quit.requestQuit("in-process, no event");
  rig.main.runPending();
  rig.advance(300ms);
  ASSERT_EQ(rig.replies, 1);
  rig.quit.willTerminate();
  const std::vector<std::string> tail(rig.lines.end() - 4, rig.lines.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"SHUTDOWN: quitting after 302 ms",
                                            "SHUTDOWN: model work may still be running; leaving without static "
                                            "teardown (_exit)",
                                            "<defaults flushed>", "<_exit>"}));
  EXPECT_EQ(std::ranges::count_if(rig.lines, [](const std::string& l) { return l.starts_with("TERMINATE"); }), 0);
}

// Settings that could not be written at quit are named in the log, whichever way the process leaves.
TEST(QuitController, SettingsThatCouldNotBeWrittenAreLogged) {
  for (const bool quiesced : {true, false}) {
    QuitRig rig;
    rig.stopAnswers = quiesced;
    rig.flushFailures = {"write /home/u/.config/tamsel/standard.json: No space left on device",
                         "lock /home/u/.config/tamsel/.group.json.lock: Read-only file system"};
    rig.quit.requestQuit("in-process, no event");
    rig.main.runPending();
    rig.advance(300ms);
    rig.quit.willTerminate();
    const auto flushed = std::ranges::find(rig.lines, "<defaults flushed>");
    ASSERT_NE(flushed, rig.lines.end());
    const std::vector<std::string> after(flushed + 1, rig.lines.end());
    std::vector<std::string> expected{
        "SHUTDOWN: settings not written: write /home/u/.config/tamsel/standard.json: No space left on device",
        "SHUTDOWN: settings not written: lock /home/u/.config/tamsel/.group.json.lock: Read-only file system"};
    if (!quiesced) expected.push_back("<_exit>");
    EXPECT_EQ(after, expected) << (quiesced ? "normal ending" : "_exit");
  }
}

TEST(QuitController, AStopPastTheLimitIsCutOffAtFiveSecondsAndItsLaterEndSaysNothing) {
  QuitRig rig;
  rig.stopTakes = 6s;
  rig.quit.requestQuit("signal SIGTERM from pid 7 (systemd)");
  rig.main.runPending();
  rig.advance(4998ms);  // the limit started 2 ms in, with the tasks
  EXPECT_EQ(rig.replies, 0);
  rig.advance(2ms);
  ASSERT_EQ(rig.replies, 1);
  EXPECT_EQ(rig.lines.back(), "SHUTDOWN: quitting after 5002 ms");
  EXPECT_EQ(rig.lines[rig.lines.size() - 2], "TERMINATE orderly shutdown exceeded 5.0 seconds; quitting anyway");
  const auto logged = rig.lines.size();
  rig.advance(1s);  // the stop ends now
  EXPECT_EQ(rig.replies, 1);
  ASSERT_EQ(rig.lines.size(), logged + 1);
  EXPECT_EQ(rig.lines.back(), "<runtime stop ends>");
  rig.quit.willTerminate();
  EXPECT_EQ(rig.lines.back(), "<_exit>");
}

TEST(QuitController, RelaunchStartsTheNewInstanceThenQuits) {
  QuitRig rig;
  int refusedAtStart = -1;
  rig.quit.relaunchFromDisk(
      [&rig, &refusedAtStart] {
        refusedAtStart = rig.refusals;
        rig.lines.emplace_back("<shell started>");
      },
      "in-process, no event");
  EXPECT_EQ(refusedAtStart, 1);  // the new program waits for this one instead of handing its launch back
  ASSERT_GE(rig.lines.size(), 3u);
  EXPECT_EQ(rig.lines[0], "RELAUNCH running binary replaced on disk; starting the new one");
  EXPECT_EQ(rig.lines[1], "<shell started>");
  EXPECT_EQ(rig.lines[2], "QUIT requested: in-process, no event");
  EXPECT_TRUE(rig.quit.isTerminating());
}

}  // namespace
}  // namespace tamsel::app
