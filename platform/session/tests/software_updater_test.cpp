#include "platform/session/software_updater.h"

#include <gtest/gtest.h>

namespace tamsel::platform::session {
namespace {

TEST(NullSoftwareUpdater, NeverFindsAnUpdateAndSaysSoAtOnce) {
  NullSoftwareUpdater updater;
  updater.start();
  EXPECT_FALSE(updater.canCheckForUpdates()) << "updates come from the packages: the command shows disabled";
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

TEST(RecordingSoftwareUpdater, ObserversGetTheFlagAtOnceAndAtEachChange) {
  RecordingSoftwareUpdater updater;
  std::vector<bool> seen;
  const auto token = updater.observeCanCheckForUpdates([&](bool can) { seen.push_back(can); });
  updater.setCanCheckForUpdates(false);
  updater.setCanCheckForUpdates(true);
  updater.removeCanCheckObserver(token);
  updater.setCanCheckForUpdates(false);
  EXPECT_EQ(seen, (std::vector<bool>{true, false, true}));
}

}  // namespace
}  // namespace tamsel::platform::session
