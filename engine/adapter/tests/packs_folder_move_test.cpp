#include "engine/adapter/packs_folder_move.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/testing/file_tree.h"
#include "platform/testing/temp_folder.h"

namespace tamsel::engine::adapter {
namespace {

namespace fs = std::filesystem;
using Tree = platform::testing::FileTree;
using platform::testing::plant;
using platform::testing::treeOf;

struct MoveCase {
  const char* name;
  Tree before;
  Tree after;
  bool oldPacksInUse;
  std::vector<std::string> logged;  // in order, each a part of its line; no other lines
  bool mlxFolderLeft;
  // A place of the user's outside the support folder, and links into it: (path under the support
  // folder, what it names: relative to the link's folder, or under that place after a "/").
  Tree elsewhere = {};
  std::vector<std::pair<std::string, std::string>> links = {};
  bool oldDraftHeadInUse = false;
  std::vector<std::pair<std::string, std::string>> linksAfter = {};  // (path, what it names under the place)
};

TEST(PacksFolderMoveTest, OlderPacksMoveInAndTheNewFolderWinsWithoutLosingAFile) {
  const std::vector<MoveCase> cases = {
      {"neither", {}, {}, false, {}, false},
      {"only the old",
       {{"mlx/packs/a/weights", "A"}, {"mlx/packs/.chunks/c1", "C1"}, {"mlx/draft-head.safetensors", "D"}},
       {{"packs/a/weights", "A"}, {"packs/.chunks/c1", "C1"}, {"draft-head.safetensors", "D"}},
       false,
       {"moved the packs folder", "moved the draft head"},
       false},
      {"only the new",
       {{"packs/a/weights", "A"}, {"draft-head.safetensors", "D"}},
       {{"packs/a/weights", "A"}, {"draft-head.safetensors", "D"}},
       false,
       {},
       false},
      {"both",
       {{"mlx/packs/a/weights", "old A"}, {"mlx/packs/b/weights", "B"}, {"mlx/packs/.chunks/c1", "C1"},
        {"mlx/packs/.chunks/c2", "C2"}, {"mlx/draft-head.safetensors", "old D"}, {"packs/a/weights", "new A"},
        {"packs/.chunks/c1", "C1"}, {"draft-head.safetensors", "new D"}},
       {{"packs/a/weights", "new A"}, {"packs/b/weights", "B"}, {"packs/.chunks/c1", "C1"}, {"packs/.chunks/c2", "C2"},
        {"draft-head.safetensors", "new D"}, {"mlx/packs/a/weights", "old A"}, {"mlx/packs/.chunks/c1", "C1"},
        {"mlx/draft-head.safetensors", "old D"}},
       false,
       {"moved 2 entries", "keeps .chunks/c1, a:", "stays where it is"},
       true},
      {"a file where the new folder goes",
       {{"mlx/packs/a/weights", "A"}, {"packs", "not a folder"}},
       {{"mlx/packs/a/weights", "A"}, {"packs", "not a folder"}},
       true,
       {"is no folder"},
       true},
      // What lies behind a link stays where the user put it.
      {"a linked mlx folder",
       {},
       {},
       true,
       {"mlx is a link to " + std::string("$ELSEWHERE/mlx; nothing behind it is moved, and the packs, the draft head there stay in use")},
       true,
       {{"mlx/packs/a/weights", "A"}, {"mlx/draft-head.safetensors", "D"}},
       {{"mlx", "../elsewhere/mlx"}},
       true},
      {"a linked packs folder",
       {{"mlx/draft-head.safetensors", "D"}},
       {{"draft-head.safetensors", "D"}},
       false,
       {"moved the link $SUPPORT/mlx/packs to $SUPPORT/packs; the packs folder it names stays in $ELSEWHERE/packs",
        "moved the draft head"},
       false,
       {{"packs/a/weights", "A"}},
       {{"mlx/packs", "../../elsewhere/packs"}},
       false,
       {{"packs", "packs"}}},
      {"a linked packs folder beside the new one",
       {{"packs/b/weights", "B"}},
       {{"packs/b/weights", "B"}},
       false,
       {"mlx/packs is a link to $ELSEWHERE/packs; nothing behind it is moved, and $SUPPORT/packs is used"},
       true,
       {{"packs/a/weights", "A"}},
       {{"mlx/packs", "../../elsewhere/packs"}},
       false,
       {{"mlx/packs", "packs"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform::testing::TempFolder folder("packs-move");
    const fs::path support = folder.path() / "Tamsel";
    fs::create_directories(support);
    plant(support, c.before);
    const fs::path elsewhere = folder.path() / "elsewhere";
    plant(elsewhere, c.elsewhere);
    for (const auto& [link, named] : c.links) {
      fs::create_directories((support / link).parent_path());
      fs::create_symlink(named, support / link);
    }
    std::vector<std::string> lines;
    const auto used = PacksFolderMove::settle(support, [&](const std::string& line) { lines.push_back(line); });

    EXPECT_EQ(treeOf(support), c.after);
    if (!c.elsewhere.empty()) {
      EXPECT_EQ(treeOf(elsewhere), c.elsewhere) << "moved from behind a link";
    }
    for (const auto& [link, named] : c.linksAfter) {
      ASSERT_TRUE(fs::is_symlink(support / link)) << link;
      EXPECT_EQ(fs::canonical(support / link), fs::canonical(elsewhere / named)) << link;
    }
    const auto expected = c.oldPacksInUse ? PacksFolderMove::oldPlaces(support).packsRoot : support / "packs";
    EXPECT_EQ(used.packsRoot, expected);
    EXPECT_EQ(used.draftHead, c.oldDraftHeadInUse ? PacksFolderMove::oldPlaces(support).draftHead : support / "draft-head.safetensors");
    EXPECT_EQ(fs::exists(support / "mlx"), c.mlxFolderLeft);
    ASSERT_EQ(lines.size(), c.logged.size()) << (lines.empty() ? "" : lines.front());
    for (size_t i = 0; i < lines.size(); ++i) {
      std::string part = c.logged[i];
      for (const auto& [name, value] : {std::pair<std::string, std::string>{"$ELSEWHERE", elsewhere.string()},
                                        {"$SUPPORT", support.string()}})
        for (auto at = part.find(name); at != std::string::npos; at = part.find(name)) part.replace(at, name.size(), value);
      EXPECT_TRUE(lines[i].starts_with("PACKS: ")) << lines[i];
      EXPECT_NE(lines[i].find(part), std::string::npos) << lines[i] << "\n" << part;
    }
  }
}

TEST(PacksFolderMoveTest, AnMlxFolderLinkedToAnotherDiskStaysInUseThere) {
  // The older "mlx" folder on another file system (a link to it, as a user may have made): nothing
  // behind the link is moved or copied, and its packs and draft head stay in use there.
  std::string pattern = "/dev/shm/tamsel-packs-move-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) GTEST_SKIP() << "no /dev/shm";
  const fs::path elsewhere = pattern;
  platform::testing::TempFolder folder("packs-move");
  struct stat a {}, b {};
  if (::stat(elsewhere.c_str(), &a) != 0 || ::stat(folder.path().c_str(), &b) != 0 || a.st_dev == b.st_dev) {
    fs::remove_all(elsewhere);
    GTEST_SKIP() << "/dev/shm and /tmp share a file system";
  }
  const fs::path support = folder.path() / "Tamsel";
  fs::create_directories(support);
  plant(elsewhere, {{"packs/a/weights", "A"}, {"draft-head.safetensors", "D"}});
  fs::create_directory_symlink(elsewhere, support / "mlx");

  std::vector<std::string> lines;
  const auto used = PacksFolderMove::settle(support, [&](const std::string& line) { lines.push_back(line); });
  EXPECT_EQ(used, PacksFolderMove::oldPlaces(support));
  EXPECT_EQ(treeOf(elsewhere), (Tree{{"packs/a/weights", "A"}, {"draft-head.safetensors", "D"}}));
  EXPECT_FALSE(fs::exists(support / "packs"));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "PACKS: " + (support / "mlx").string() + " is a link to " + elsewhere.string() +
                          "; nothing behind it is moved, and the packs, the draft head there stay in use");
  fs::remove_all(elsewhere);
}

TEST(PacksFolderMoveTest, AStoredPathFollowsOnlyWhenItLiesInTheOlderFolder) {
  const struct {
    const char* stored;
    std::optional<std::string> moved;
  } cases[] = {
      {"/s/mlx/packs/a", "/p/a"},
      {"/s/mlx/packs/a/mod.safetensors", "/p/a/mod.safetensors"},
      {"/s/mlx/packs", "/p"},
      {"/s/mlx/packs/a/../../other", std::nullopt},
      {"/s/mlx/packsx/a", std::nullopt},
      {"/elsewhere/a", std::nullopt},
      {"mlx/packs/a", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(PacksFolderMove::movedPath(c.stored, "/s/mlx/packs", "/p"), c.moved) << c.stored;
}

}  // namespace
}  // namespace tamsel::engine::adapter
