// Two machines as real processes (tamsel_vocabulary_sync_peer), each with its own home and
// container, over one shared cloud folder: an add and a remove on one reach the other.
#include <unistd.h>

#include <algorithm>

#include <gtest/gtest.h>

#include "platform/testing/build_paths.h"
#include "platform/testing/child_process.h"
#include "platform/testing/temp_folder.h"

namespace tamsel::app::vocabulary {
namespace {

namespace fs = std::filesystem;

class Peer {
 public:
  Peer(const fs::path& home, const fs::path& shared) {
    program_ = platform::testing::startProgram(
        {platform::testing::buildPath(TAMSEL_VOCABULARY_SYNC_PEER), (home / "container").string()},
        {"XDG_DATA_HOME=" + (home / "data").string(), "XDG_CONFIG_HOME=" + (home / "config").string(),
         "TAMSEL_CLOUD_FOLDER=" + shared.string()},
        true);
    ready_ = platform::testing::readLine(program_) == "ready";
  }
  ~Peer() {
    if (program_.pid > 0) (void)platform::testing::stopProgram(program_);
  }
  bool ready() const { return ready_; }
  std::string ask(const std::string& command) {
    const std::string line = command + "\n";
    if (::write(program_.input, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return "";
    return platform::testing::readLine(program_);
  }

 private:
  platform::testing::RunningProgram program_;
  bool ready_ = false;
};

TEST(VocabularySyncProcesses, AnAddAndARemoveReachTheOtherMachineThroughTheSharedFolder) {
  platform::testing::TempFolder temp("vocabulary-peers");
  const fs::path shared = temp.path() / "shared";
  fs::create_directory(shared);
  Peer a(temp.path() / "a", shared);
  Peer b(temp.path() / "b", shared);
  ASSERT_TRUE(a.ready() && b.ready());

  // The words a machine lists, in alphabetical order (two added within one second list either way).
  auto words = [](Peer& peer) {
    std::string line = peer.ask("words");
    std::vector<std::string> list;
    for (std::size_t at = 6; at < line.size();) {
      const std::size_t comma = std::min(line.find(',', at), line.size());
      list.push_back(line.substr(at, comma - at));
      at = comma + 1;
    }
    std::ranges::sort(list);
    return list;
  };
  // Each exchange round trips through the folder; a few rounds carry a change across.
  auto exchangeUntil = [&](Peer& reader, const std::vector<std::string>& expected) {
    for (int round = 0; round < 10; ++round) {
      EXPECT_EQ(a.ask("sync"), "synced");
      EXPECT_EQ(b.ask("sync"), "synced");
      if (words(reader) == expected) return true;
    }
    return false;
  };
  ASSERT_EQ(a.ask("add Kafka"), "ok");
  ASSERT_EQ(a.ask("add Rust"), "ok");
  EXPECT_TRUE(exchangeUntil(b, {"Kafka", "Rust"}));
  ASSERT_EQ(b.ask("remove Rust"), "ok");
  EXPECT_TRUE(exchangeUntil(a, {"Kafka"}));
  EXPECT_EQ(b.ask("words"), "words Kafka");
}

}  // namespace
}  // namespace tamsel::app::vocabulary
