// The commit-only list over a private defaults suite, and the terminal list it defaults from.
#include "common/commit_only_apps.h"

#include <gtest/gtest.h>

#include "common/terminal_apps.h"
#include "platform/defaults/user_defaults.h"
#include "platform/testing/temp_folder.h"

namespace tamsel::common {
namespace {

class CommitOnlyAppsTest : public ::testing::Test {
 protected:
  platform::testing::TempFolder folder{"commit-only"};
  platform::ManualClock clock;
  std::shared_ptr<platform::UserDefaults> suite = *platform::UserDefaults::openIn(folder.path(), "group", clock);
};

TEST_F(CommitOnlyAppsTest, StoredListWinsAndAnythingElseGivesTheBuiltInTerminal) {
  // Nothing stored, no suite, or a value that is not a list of texts: the built-in one.
  EXPECT_EQ(CommitOnlyApps::list(nullptr), std::vector<std::string>{"org.gnome.Terminal"});
  EXPECT_EQ(CommitOnlyApps::list(suite.get()), std::vector<std::string>{"org.gnome.Terminal"});
  ASSERT_TRUE(suite->set(platform::DefaultsValue(std::string("kitty")), CommitOnlyApps::key));
  EXPECT_EQ(CommitOnlyApps::list(suite.get()), CommitOnlyApps::builtIn());

  ASSERT_TRUE(suite->set(platform::DefaultsValue(platform::DefaultsArray{platform::DefaultsValue(std::string("kitty")),
                                                                         platform::DefaultsValue(std::string("foot"))}),
                         CommitOnlyApps::key));
  EXPECT_EQ(CommitOnlyApps::list(suite.get()), (std::vector<std::string>{"kitty", "foot"}));
  EXPECT_TRUE(CommitOnlyApps::contains(std::string("foot"), suite.get()));
  EXPECT_FALSE(CommitOnlyApps::contains(std::string("org.gnome.Terminal"), suite.get()));

  // A stored empty list is kept: nothing is commit-only.
  ASSERT_TRUE(suite->set(platform::DefaultsValue(platform::DefaultsArray{}), CommitOnlyApps::key));
  EXPECT_TRUE(CommitOnlyApps::list(suite.get()).empty());
  EXPECT_FALSE(CommitOnlyApps::contains(std::string("org.gnome.Terminal"), suite.get()));
}

TEST_F(CommitOnlyAppsTest, AbsentOrEmptyIdIsNeverCommitOnly) {
  ASSERT_TRUE(suite->set(platform::DefaultsValue(platform::DefaultsArray{platform::DefaultsValue(std::string(""))}),
                         CommitOnlyApps::key));
  EXPECT_FALSE(CommitOnlyApps::contains(std::string(""), suite.get()));
  EXPECT_FALSE(CommitOnlyApps::contains(std::nullopt, nullptr));
  EXPECT_TRUE(CommitOnlyApps::contains(std::string("org.gnome.Terminal"), nullptr));
}

TEST(TerminalApps, BuiltInCommitOnlyEntryAndTheSimulatedTerminalAreTerminals) {
  for (const auto& id : CommitOnlyApps::builtIn()) EXPECT_TRUE(isLinuxTerminalApplication(id)) << id;
  EXPECT_TRUE(isLinuxTerminalApplication("org.tamsel.simdesk.Terminal"));
  EXPECT_FALSE(isLinuxTerminalApplication("org.gnome.TextEditor"));
  EXPECT_FALSE(isLinuxTerminalApplication("xterm "));
}

}  // namespace
}  // namespace tamsel::common
