#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <QCloseEvent>
#include <QTimer>
#include <QWidget>

#include "platform/async/main_actor.h"
#include "platform/async/sleep.h"
#include "platform/async/task.h"
#include "platform/ui/testing/view_test_kit.h"
#include "platform/ui/ui_application.h"

namespace tamsel::platform::ui {
namespace {

using namespace std::chrono_literals;
using async::Async;

// A private main actor run by Qt's loop; a QTimer bounds each run so that a fault ends the test
// instead of hanging it (real time only as a guard, never as the thing tested).
struct UiLoop : testing::ViewTest {
  int runGuarded(UiApplication& ui) {
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [&] {
      timedOut = true;
      ui.quit();
    });
    guard.start(20s);
    return ui.run();
  }
  MainQueue queue;
  async::MainActor actor{queue};
  ManualClock clock;
  bool timedOut = false;
};

TEST_F(UiLoop, WorkPostedFromAWorkerThreadRunsOnTheGuiThread) {
  UiApplication ui(actor);
  const auto gui = std::this_thread::get_id();
  std::thread::id ranOn;
  bool wasCurrent = false;
  std::thread worker([&] {
    queue.async([&] {
      ranOn = std::this_thread::get_id();
      wasCurrent = actor.isCurrent();
      ui.quit();
    });
  });
  runGuarded(ui);
  worker.join();
  EXPECT_FALSE(timedOut);
  EXPECT_EQ(ranOn, gui);
  EXPECT_TRUE(wasCurrent);
}

TEST_F(UiLoop, MainActorTasksSleepOnTheManualClockAndWakeInDeadlineOrder) {
  UiApplication ui(actor);
  std::vector<int> woke;
  auto sleeper = [&](int ms) {
    return async::spawn(actor.executor(), [&, ms]() -> Async<void> {
      auto slept = co_await async::sleep(std::chrono::milliseconds(ms), clock);
      if (slept) woke.push_back(ms);
      if (woke.size() == 3) ui.quit();
    });
  };
  auto a = sleeper(30);
  auto b = sleeper(10);
  auto c = sleeper(20);
  // Once the three have started sleeping, the clock moves past all deadlines in one step.
  QTimer::singleShot(0, [&] { clock.advance(40ms); });
  runGuarded(ui);
  EXPECT_FALSE(timedOut);
  EXPECT_EQ(woke, (std::vector<int>{10, 20, 30}));
}

TEST_F(UiLoop, QuittingMidTaskLeavesNoTaskRunningAfterwards) {
  bool resumed = false;
  bool started = false;
  {
    UiApplication ui(actor);
    auto task = async::spawn(actor.executor(), [&]() -> Async<void> {
      started = true;
      ui.quit();
      co_await async::sleep(10ms, clock);
      resumed = true;
    });
    runGuarded(ui);
    EXPECT_FALSE(timedOut);
    EXPECT_TRUE(ui.quitting());
    // The wake arrives after the loop ended: queued, never run.
    clock.advance(20ms);
    testing::settle();
  }
  EXPECT_TRUE(started);
  EXPECT_FALSE(resumed);
}

// The windows stay as they are: a close handler does not take a quit for the user closing its
// window (the debug panel would turn its setting off), and on Wayland closing a window that is
// drawing can abort the process in Qt 6.4.
TEST_F(UiLoop, QuittingClosesNoWindow) {
  struct Window : QWidget {
    void closeEvent(QCloseEvent* event) override {
      ++closes;
      QWidget::closeEvent(event);
    }
    int closes = 0;
  } window;
  window.show();
  UiApplication ui(actor);
  queue.async([&] { ui.quit(); });
  runGuarded(ui);
  EXPECT_FALSE(timedOut);
  EXPECT_EQ(window.closes, 0);
  EXPECT_TRUE(window.isVisible());
}

TEST_F(UiLoop, WorkQueuedBeforeTheLoopRunsOnItsFirstTurn) {
  int ran = 0;
  queue.async([&] { ++ran; });
  UiApplication ui(actor);
  queue.async([&] {
    ++ran;
    ui.quit();
  });
  runGuarded(ui);
  EXPECT_EQ(ran, 2);
}

}  // namespace
}  // namespace tamsel::platform::ui
