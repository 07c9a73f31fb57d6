// The taught-word document: what each operation leaves in the file (read back by jq and by a fresh
// store), languages in any case, and a damaged document moved aside, never written over.
#include "app/vocabulary/corrections/taught_word_file.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/async/task.h"
#include "platform/base/file.h"
#include "platform/testing/child_process.h"
#include "platform/testing/run_command.h"
#include "platform/testing/temp_folder.h"

namespace tamsel::app::corrections {
namespace {

namespace fs = std::filesystem;

template <class T>
T run(platform::async::Async<T> operation) {
  return platform::async::spawn(platform::async::Executor::pool(), std::move(operation)).wait();
}

class TaughtWordFileTest : public ::testing::Test {
 protected:
  std::vector<std::string> spellings(TaughtWordFile& store, const std::string& language) {
    std::vector<std::string> found;
    for (const auto& entry : run(store.words(language))) found.push_back(entry.spelling + ":" + std::to_string(entry.takes));
    return found;
  }
  std::string jq(const std::string& filter) {
    return platform::testing::commandOutput("jq -c '" + filter + "' '" + (folder.path() / "hotwords" / TaughtWordFile::fileName).string() + "'");
  }

  platform::testing::TempFolder folder{"taught-words"};
  std::vector<std::string> lines;
  TaughtWordFile store{folder.path() / "hotwords", [this](const std::string& line) { lines.push_back(line); }};
};

TEST_F(TaughtWordFileTest, EveryChangeIsInTheFileWhenItsOperationReturns) {
  EXPECT_TRUE(run(store.words("English")).empty());
  EXPECT_TRUE(run(store.counts()).empty());
  EXPECT_FALSE(fs::exists(folder.path() / "hotwords")) << "reading makes nothing";

  run(store.enrol("English", "quinoa"));
  run(store.enrol("english", "quinoa"));
  run(store.enrol("German", "Brötchen"));
  run(store.addCard("ENGLISH", "Tamsel", {"wiki", "Tamsel", "A dictation system", ""}));
  run(store.addCard("english", "Tamsel", {"wiki", "Tamsel (software)", "Newer", "https://x/icon.png"}));
  EXPECT_EQ(spellings(store, "English"), (std::vector<std::string>{"quinoa:2", "Tamsel:0"}));
  EXPECT_EQ(run(store.counts()), (std::vector<HotwordLanguage>{{"english", 2}, {"german", 1}}));

  run(store.rename("english", "quinoa", "Quinoa"));
  run(store.rename("english", "Quinoa", "Tamsel"));  // taken: nothing changes
  run(store.rename("english", "absent", "x"));
  run(store.remove("german", "Brötchen"));
  EXPECT_EQ(run(store.counts()), (std::vector<HotwordLanguage>{{"english", 2}}));

  if (!platform::testing::hasProgram("jq")) GTEST_SKIP() << "no jq";
  EXPECT_EQ(jq("[.version, (.languages | map(.language))]"), "[1,[\"english\"]]\n") << "the emptied language is left out";
  EXPECT_EQ(jq(".languages[0].words | map([.spelling, .takes, (.cards | map(.title))])"),
            "[[\"Quinoa\",2,[]],[\"Tamsel\",0,[\"Tamsel (software)\"]]]\n");
  EXPECT_EQ(platform::testing::commandOutput("stat -c %a '" + (folder.path() / "hotwords" / TaughtWordFile::fileName).string() + "'"),
            "600\n");

  TaughtWordFile reread(folder.path() / "hotwords", nullptr);
  EXPECT_EQ(spellings(reread, "English"), (std::vector<std::string>{"Quinoa:2", "Tamsel:0"}));
  EXPECT_TRUE(run(reread.searchCards("quinoa")).empty()) << "no card source is reachable";
  EXPECT_TRUE(lines.empty());
}

TEST_F(TaughtWordFileTest, ADamagedDocumentIsMovedAsideAndTheStoreStartsEmpty) {
  for (const std::string& damaged : {std::string("{\"version\": 1, \"languages\": [{\"language\": \"english\"}]"),
                                    std::string("{\"version\": 1, \"languages\": [{\"language\": \"english\", \"words\": "
                                                "[{\"spelling\": \"x\", \"takes\": -1, \"ipa\": \"\", \"applied\": 0, \"cards\": []}]}]}")}) {
    SCOPED_TRACE(damaged);
    platform::testing::TempFolder own("taught-words-damaged");
    fs::create_directories(own.path() / "hotwords");
    std::ofstream(own.path() / "hotwords" / TaughtWordFile::fileName) << damaged;
    std::vector<std::string> said;
    TaughtWordFile damagedStore(own.path() / "hotwords", [&](const std::string& line) { said.push_back(line); });
    EXPECT_TRUE(run(damagedStore.counts()).empty());
    ASSERT_EQ(said.size(), 1u);
    EXPECT_TRUE(said[0].starts_with("CORRECTIONS: ")) << said[0];
    EXPECT_NE(said[0].find("moved aside to taught-words.unreadable.json"), std::string::npos) << said[0];
    EXPECT_EQ(platform::readFileText(own.path() / "hotwords" / TaughtWordFile::asideName, platform::file_limits::table).value_or(""), damaged);
    run(damagedStore.enrol("english", "quinoa"));
    EXPECT_EQ(spellings(damagedStore, "english"), std::vector<std::string>{"quinoa:1"});
  }
}

}  // namespace
}  // namespace tamsel::app::corrections
