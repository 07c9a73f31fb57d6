#include "engine/vocabulary/vocabulary_folder_move.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/vocabulary/dictation_vocabulary.h"
#include "engine/vocabulary/vocabulary_device.h"
#include "platform/testing/file_tree.h"
#include "platform/testing/temp_folder.h"

namespace tamsel::engine::vocabulary {
namespace {

namespace fs = std::filesystem;
using Tree = platform::testing::FileTree;
using platform::testing::plant;
using platform::testing::treeOf;

DictationVocabulary wordsOf(const fs::path& container) {
  return DictationVocabulary({.container = container, .voiceRoot = container / "Voice", .log = [](const std::string&) {},
                              .now = [] { return *parseDate("2025-03-14T09:00:00Z"); }, .keepWordsInLog = true});
}

TEST(VocabularyFolderMoveTest, AnOlderStartsFilesMoveOutOfLibraryOnceAndNoneIsLost) {
  struct Case {
    const char* name;
    Tree before;
    Tree after;
    std::vector<std::string> logged;  // in order, each a part of its line; no other lines
  };
  const Case cases[] = {
      {"only the older files: both move, the lock goes, Library goes",
       {{"Library/vocabulary.json", "old words"}, {"Library/vocabulary.json.lock", ""},
        {"Library/vocabulary-device-id.txt", "0123456789ab"}},
       {{"vocabulary/vocabulary.json", "old words"}, {"vocabulary/vocabulary-device-id.txt", "0123456789ab"}},
       {"moved the vocabulary ", "moved the device id "}},
      {"both places: the new files are used, the older ones stay",
       {{"Library/vocabulary.json", "old words"}, {"vocabulary/vocabulary.json", "new words"},
        {"Library/vocabulary-device-id.txt", "0123456789ab"}},
       {{"Library/vocabulary.json", "old words"}, {"vocabulary/vocabulary.json", "new words"},
        {"vocabulary/vocabulary-device-id.txt", "0123456789ab"}},
       {"Library/vocabulary.json stays where it is: ", "moved the device id "}},
      {"another part's file keeps Library",
       {{"Library/vocabulary.json", "old words"}, {"Library/keyboard-swipe-model.json", "{}"}},
       {{"vocabulary/vocabulary.json", "old words"}, {"Library/keyboard-swipe-model.json", "{}"}},
       {"moved the vocabulary "}},
      {"nothing older: nothing moves, no folder is made", {{"tamsel.log", "x"}}, {{"tamsel.log", "x"}}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform::testing::TempFolder folder("vocabulary-move");
    const fs::path container = folder.path();
    plant(container, c.before);
    std::vector<std::string> lines;
    VocabularyFolderMove::settle(container, [&](const std::string& line) { lines.push_back(line); });
    EXPECT_EQ(treeOf(container), c.after);
    ASSERT_EQ(lines.size(), c.logged.size()) << ::testing::PrintToString(lines);
    for (std::size_t i = 0; i < lines.size(); ++i) {
      EXPECT_TRUE(lines[i].starts_with("VOCAB: ")) << lines[i];
      EXPECT_NE(lines[i].find(c.logged[i]), std::string::npos) << lines[i];
    }
    EXPECT_EQ(fs::exists(container / "Library"), c.after.contains("Library/vocabulary.json") ||
                                                     c.after.contains("Library/keyboard-swipe-model.json"));
    EXPECT_EQ(fs::exists(container / "vocabulary"), !c.logged.empty());
    // Run again: nothing left to move, nothing said but what stays.
    lines.clear();
    VocabularyFolderMove::settle(container, [&](const std::string& line) { lines.push_back(line); });
    EXPECT_EQ(treeOf(container), c.after);
    for (const auto& line : lines) EXPECT_NE(line.find("stays where it is"), std::string::npos) << line;
  }
}

TEST(VocabularyFolderMoveTest, TheReadersFindTheMovedWordsAndDeviceId) {
  platform::testing::TempFolder folder("vocabulary-move");
  const fs::path older = folder.path() / "older";
  const fs::path container = folder.path() / "container";
  // An older start's file, written by the vocabulary's own writer, then placed where that start kept it.
  ASSERT_EQ(wordsOf(older).add({"Kettle", "Landfall"}).size(), 2u);
  fs::create_directories(container / "Library");
  fs::rename(older / "vocabulary" / "vocabulary.json", container / "Library" / "vocabulary.json");
  const std::string device = VocabularyDevice::id(container / "Library" / VocabularyDevice::fileName);

  VocabularyFolderMove::settle(container, {});
  EXPECT_EQ(VocabularyFolderMove::vocabularyFile(container), container / "vocabulary" / "vocabulary.json");
  EXPECT_EQ((std::vector<std::string>{"Kettle", "Landfall"}), [&] {
    auto spellings = wordsOf(container).allSpellings();
    std::ranges::sort(spellings);
    return spellings;
  }());
  EXPECT_EQ(VocabularyDevice::id(VocabularyFolderMove::deviceFile(container)), device);
  EXPECT_FALSE(fs::exists(container / "Library"));
}

TEST(VocabularyFolderMoveTest, AMoveThatCannotHappenLeavesTheOlderFileInUseAndSaysWhy) {
  platform::testing::TempFolder folder("vocabulary-move");
  const fs::path container = folder.path();
  plant(container, {{"Library/vocabulary.json", "old words"}, {"vocabulary", "a file where the folder goes"}});
  std::vector<std::string> lines;
  VocabularyFolderMove::settle(container, [&](const std::string& line) { lines.push_back(line); });
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("VOCAB: could not move the vocabulary ")) << lines[0];
  EXPECT_TRUE(lines[0].ends_with(": Not a directory; it stays in use where it is")) << lines[0];
  EXPECT_EQ(VocabularyFolderMove::vocabularyFile(container), container / "Library" / "vocabulary.json");
  EXPECT_EQ(treeOf(container).at("Library/vocabulary.json"), "old words");
}

}  // namespace
}  // namespace tamsel::engine::vocabulary
