#include "platform/session/notification_center.h"

#include <algorithm>
#include <atomic>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/async/main_queue.h"
#include "platform/async/serial_queue.h"
#include "platform/session/tests/inbox.h"

namespace tamsel::platform::session {
namespace {

using testing::Inbox;

// Waits until everything queued on `queue` so far has run.
void drain(const SerialQueue& queue) {
  std::promise<void> fence;
  queue.async([&] { fence.set_value(); });
  ASSERT_EQ(fence.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
}

TEST(NotificationCenter, DeliversOnTheQueueEachObserverNamed) {
  NotificationCenter center;
  MainQueue main;
  SerialQueue serialA("org.tamsel.tests.a"), serialB("org.tamsel.tests.b");
  std::mutex lock;
  std::vector<std::string> seen;
  bool onMain = false;
  center.addObserver("org.tamsel.stateChanged", deliverOn(main), [&](const Notification& n) {
    onMain = main.isCurrent();
    EXPECT_EQ(n.userInfo.at("app"), "Notes");
  });
  for (SerialQueue* queue : {&serialA, &serialB}) {
    center.addObserver("org.tamsel.stateChanged", deliverOn(*queue), [&, queue](const Notification& n) {
      std::lock_guard guard(lock);
      seen.push_back(queue->label() + " " + n.name);
    });
  }
  center.addObserver("org.tamsel.other", deliverOn(main), [&](const Notification&) { ADD_FAILURE() << "other name"; });

  center.post("org.tamsel.stateChanged", {{"app", "Notes"}});
  EXPECT_FALSE(onMain);  // never inline: the main queue has not run yet
  EXPECT_EQ(main.runPending(), 1u);
  EXPECT_TRUE(onMain);
  // Each serial queue ran its observer's block before a task queued after the post.
  drain(serialA);
  drain(serialB);
  std::lock_guard guard(lock);
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<std::string>{"org.tamsel.tests.a org.tamsel.stateChanged",
                                            "org.tamsel.tests.b org.tamsel.stateChanged"}));
}

TEST(NotificationCenter, KeepsPostOrderThenRegistrationOrder) {
  NotificationCenter center;
  Inbox inbox;
  std::vector<std::string> order;
  for (const char* who : {"first", "second", "third"}) {
    center.addObserver("n", inbox.queue(), [&order, who](const Notification& n) {
      order.push_back(std::string(who) + ":" + n.userInfo.at("i"));
    });
  }
  center.post("n", {{"i", "1"}});
  center.post("n", {{"i", "2"}});
  while (inbox.waiting() > 0) ASSERT_TRUE(inbox.runNext());
  EXPECT_EQ(order, (std::vector<std::string>{"first:1", "second:1", "third:1", "first:2", "second:2", "third:2"}));
}

TEST(NotificationCenter, RemovalByTokenDuringAPostStopsDelivery) {
  struct Case {
    const char* what;
    bool removeSelf;  // else the first observer removes the second
  };
  for (const Case c : {Case{"another observer", false}, Case{"itself", true}}) {
    SCOPED_TRACE(c.what);
    NotificationCenter center;
    Inbox inbox;
    int firstCalls = 0, secondCalls = 0;
    ObserverToken first{}, second{};
    first = center.addObserver("n", inbox.queue(), [&](const Notification&) {
      ++firstCalls;
      center.removeObserver(c.removeSelf ? first : second);
    });
    second = center.addObserver("n", inbox.queue(), [&](const Notification&) { ++secondCalls; });
    center.post("n");
    center.post("n");
    while (inbox.waiting() > 0) ASSERT_TRUE(inbox.runNext());
    EXPECT_EQ(firstCalls, c.removeSelf ? 1 : 2);
    EXPECT_EQ(secondCalls, c.removeSelf ? 2 : 0);
    center.removeObserver(first);  // removing again, or an unknown token, does nothing
    center.removeObserver(ObserverToken{999});
  }
}

TEST(NotificationCenter, RemovalFromAnotherThreadIsCompleteWhenItReturns) {
  NotificationCenter center;
  SerialQueue queue("org.tamsel.tests.removal");
  std::atomic<int> calls = 0;
  std::atomic<bool> removed = false, calledAfterRemoval = false;
  const auto token = center.addObserver("n", deliverOn(queue), [&](const Notification&) {
    if (removed) calledAfterRemoval = true;
    ++calls;
  });
  std::thread poster([&] {
    for (int i = 0; i < 2000; ++i) center.post("n");
  });
  while (calls == 0) std::this_thread::yield();
  center.removeObserver(token);
  removed = true;
  poster.join();
  drain(queue);
  EXPECT_FALSE(calledAfterRemoval);
}

TEST(RecordingNotificationCenter, KeepsThePostsAndStillDelivers) {
  RecordingNotificationCenter center;
  Inbox inbox;
  int calls = 0;
  center.addObserver("org.tamsel.dictationUndelivered", inbox.queue(), [&](const Notification&) { ++calls; });
  center.post("org.tamsel.dictationUndelivered", {{"text", "hi"}, {"app", "Notes"}});
  center.post("org.tamsel.stateChanged");
  ASSERT_TRUE(inbox.runNext());
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(center.postedNames(), (std::vector<std::string>{"org.tamsel.dictationUndelivered", "org.tamsel.stateChanged"}));
  EXPECT_EQ(center.posted().front().userInfo, (UserInfo{{"app", "Notes"}, {"text", "hi"}}));
}

}  // namespace
}  // namespace tamsel::platform::session
