#include "app/onboarding/model_ready_notification.h"

#include <gtest/gtest.h>

#include "platform/async/main_actor.h"

namespace tamsel::app {
namespace {

using Strings = std::vector<std::string>;

class ModelReadyTest : public ::testing::Test {
 protected:
  void TearDown() override { main.runPending(); }
  platform::MainQueue queue;
  platform::async::MainActor main{queue};
  platform::session::RecordingUserNotifications notifications;
  Strings log, opened;
  ModelReadyNotification notification{{.notifications = notifications,
                                        .main = main.executor(),
                                        .textLog = [this](std::string_view line) { log.emplace_back(line); },
                                        .openMainWindow = [this](std::string_view reason) { opened.emplace_back(reason); }}};
};

TEST_F(ModelReadyTest, ArmingLogsThePermissionAndHandsItOnOnTheMainThread) {
  std::vector<bool> answers;
  notification.arm([&](bool granted) { answers.push_back(granted); });
  EXPECT_TRUE(answers.empty()) << "the answer continues on the main thread";
  main.runPending();
  EXPECT_EQ(answers, std::vector<bool>{true});
  EXPECT_EQ(log, Strings{"MODEL READY NOTIFY: permission true"});

  notifications.granted = false;
  notifications.error = "The name org.freedesktop.Notifications was not provided by any .service files";
  notification.arm([&](bool granted) { answers.push_back(granted); });
  main.runPending();
  EXPECT_EQ(answers, (std::vector<bool>{true, false}));
  EXPECT_EQ(log.back(),
            "MODEL READY NOTIFY: permission false (The name org.freedesktop.Notifications was not provided by any .service files)");
}

TEST_F(ModelReadyTest, PostsTheReadyNotificationAndItsClickOpensTheMainWindow) {
  notification.post();
  EXPECT_EQ(notifications.posted(), (std::vector<platform::session::RecordingUserNotifications::Posted>{
                                        {"model-ready", "Tamsel is ready", "Hold the dictation key and speak."}}));
  EXPECT_EQ(log, Strings{"MODEL READY NOTIFY: posted"});
  EXPECT_FALSE(notifications.click("model-ready")) << "not armed: nobody handles the click";
  notification.arm({});
  ASSERT_TRUE(notifications.click("model-ready"));
  notifications.click("something-else");
  main.runPending();
  EXPECT_EQ(opened, Strings{"model ready notification"});
}

TEST_F(ModelReadyTest, AFailedPostIsLoggedAfterThePostedLine) {
  notifications.postFailure = "org.freedesktop.DBus.Error.ServiceUnknown";
  notification.post();
  EXPECT_EQ(log, Strings{"MODEL READY NOTIFY: posted"});
  main.runPending();
  EXPECT_EQ(log, (Strings{"MODEL READY NOTIFY: posted", "MODEL READY NOTIFY: post failed: org.freedesktop.DBus.Error.ServiceUnknown"}));
}

}  // namespace
}  // namespace tamsel::app
