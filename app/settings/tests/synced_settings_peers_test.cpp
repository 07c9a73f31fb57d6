// Two real processes (tamsel_synced_settings_peer), each with its own XDG tree, over one shared
// folder of the platform's cloud store: a languages change on one reaches the other's defaults.
// Each command's answer comes after the notices it led to, so the test waits on answers, not time.
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/testing/build_paths.h"
#include "platform/testing/child_process.h"
#include "platform/testing/temp_folder.h"

namespace tamsel::app {
namespace {

namespace fs = std::filesystem;

class Peer {
 public:
  Peer(const fs::path& home, const fs::path& shared) {
    program_ = platform::testing::startProgram(
        {platform::testing::buildPath(TAMSEL_SYNCED_SETTINGS_PEER)},
        {"XDG_DATA_HOME=" + (home / "data").string(), "XDG_CONFIG_HOME=" + (home / "config").string(),
         "TAMSEL_CLOUD_FOLDER=" + shared.string()},
        true);
    ready_ = platform::testing::readLine(program_) == "ready";
  }
  ~Peer() { (void)platform::testing::finishProgram(program_); }
  bool ready() const { return ready_; }
  std::string ask(const std::string& command) {
    const std::string line = command + "\n";
    if (::write(program_.input, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return "";
    for (;;) {
      std::string answer = platform::testing::readLine(program_);
      if (!answer.starts_with("changed ")) return answer;
      changes_.push_back(answer.substr(8));
    }
  }
  std::vector<std::string> changes() { return std::exchange(changes_, {}); }

 private:
  platform::testing::RunningProgram program_;
  bool ready_ = false;
  std::vector<std::string> changes_;
};

TEST(SyncedSettingsPeersTest, ALanguagesChangeReachesTheOtherMachineOnce) {
  platform::testing::TempFolder temp{"synced-settings-peers"};
  const fs::path shared = temp.path() / "shared";
  fs::create_directory(shared);
  Peer a(temp.path() / "a", shared);
  Peer b(temp.path() / "b", shared);
  ASSERT_TRUE(a.ready() && b.ready());

  EXPECT_EQ(a.ask("languages German Thai"), "ok");
  EXPECT_EQ(a.ask("sync"), "synced");
  EXPECT_EQ(b.ask("sync"), "synced");
  EXPECT_EQ(b.ask("get"), "languages German Thai");
  EXPECT_EQ(b.changes(), std::vector<std::string>{"languages.selected"});

  // And back: the later change wins on both, and the writer hears nothing of its own.
  EXPECT_EQ(b.ask("languages Thai"), "ok");
  EXPECT_EQ(b.ask("sync"), "synced");
  EXPECT_EQ(a.ask("sync"), "synced");
  EXPECT_EQ(a.ask("get"), "languages Thai");
  EXPECT_EQ(a.changes(), std::vector<std::string>{"languages.selected"});
  EXPECT_EQ(b.ask("sync"), "synced");
  EXPECT_TRUE(b.changes().empty());
}

}  // namespace
}  // namespace tamsel::app
