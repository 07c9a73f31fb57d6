#include "platform/session/software_updater.h"

#include <gtest/gtest.h>

namespace tamsel::platform::session {
namespace {

TEST(NullSoftwareUpdater, NeverFindsAnUpdateAndSaysSoAtOnce) {
  NullSoftwareUpdater updater;
  updater.start();
  EXPECT_TRUE(updater.canCheckForUpdates());
  EXPECT_EQ(updater.checkForUpdates(), UpdateCheckResult::noUpdateFound);
  EXPECT_FALSE(updater.automaticallyChecksForUpdates());
  updater.setAutomaticallyChecksForUpdates(true);
  EXPECT_TRUE(updater.automaticallyChecksForUpdates());
  EXPECT_EQ(updater.checkForUpdates(), UpdateCheckResult::noUpdateFound);
}

TEST(RecordingSoftwareUpdater, KeepsTheCallsAndAnswersAsTold) {
  RecordingSoftwareUpdater updater;
  updater.start();
  updater.nextResult = UpdateCheckResult::updateFound;
  EXPECT_EQ(updater.checkForUpdates(), UpdateCheckResult::updateFound);
  updater.setAutomaticallyChecksForUpdates(true);
  updater.setAutomaticallyChecksForUpdates(false);
  EXPECT_FALSE(updater.automaticallyChecksForUpdates());
  EXPECT_EQ(updater.calls(), (std::vector<std::string>{"start", "check", "automatic=true", "automatic=false"}));
}

}  // namespace
}  // namespace tamsel::platform::session
