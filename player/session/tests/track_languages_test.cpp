#include "platform/testing/build_paths.h"
#include "player/session/track_languages.h"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "platform/async/task.h"
#include "platform/cloud_kv/cloud_kv_memory.h"
#include "platform/testing/child_process.h"
#include "platform/testing/kill_mid_write.h"
#include "platform/testing/temp_folder.h"

namespace tamsel::player {
namespace {

namespace fs = std::filesystem;

TEST(TrackLanguageTest, Confidence) {
  EXPECT_TRUE((TrackLanguage{"English", 0.7, 4}.isConfident()));
  EXPECT_FALSE((TrackLanguage{"English", 0.69, 10}.isConfident()));
  EXPECT_FALSE((TrackLanguage{"English", 0.9, 3}.isConfident()));
}

TEST(TrackLanguagesTest, StoresPerTrack) {
  platform::testing::TempFolder folder("track-languages");
  TrackLanguages languages(folder.path() / "Tamsel");
  const TrackLanguage german{"German", 0.8, 12};
  EXPECT_EQ(languages.cached("k", 2), std::nullopt);
  languages.store(german, "k", 2);
  languages.store({"French", 0.9, 5}, "k", 3);
  EXPECT_EQ(languages.cached("k", 2), german);
  EXPECT_EQ(languages.cached("k", 4), std::nullopt);
  const auto stored = nlohmann::json::parse(std::ifstream(languages.file()));
  EXPECT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored["k#2"]["votes"], 12);
  fs::remove(languages.file());
  EXPECT_EQ(languages.cached("k", 2), std::nullopt);
}

// A writer killed mid-store leaves the file whole: every entry stored before still reads.
TEST(TrackLanguagesTest, ACrashMidWriteKeepsTheFileWhole) {
  platform::testing::TempFolder folder("track-languages-crash");
  TrackLanguages languages(folder.path() / "Tamsel");
  std::mt19937 random(129);
  for (int attempt = 0; attempt < 8; ++attempt) {
    const std::string key = "title" + std::to_string(attempt);
    const int reported = platform::testing::killMidWrite(
        [&](int round) {
          languages.store({"German", 0.5, round}, key, round);
          return true;
        },
        random);
    ASSERT_GE(reported, 0);
    for (int round = 1; round <= reported; ++round) {
      EXPECT_EQ(languages.cached(key, round), (TrackLanguage{"German", 0.5, round})) << key << " " << round;
    }
    if (fs::exists(languages.file())) {
      EXPECT_TRUE(nlohmann::json::accept(std::ifstream(languages.file()))) << languages.file();
    }
  }
}

TEST(TMDBTest, IdentifiersOfTitles) {
  const JellyfinItem film{.id = "f", .providerIds = std::map<std::string, std::string>{{"tmdb", "603"}}, .type = "Movie"};
  const JellyfinItem series{.id = "s", .providerIds = std::map<std::string, std::string>{{"Tmdb", "1399"}}, .type = "Series"};
  const JellyfinItem episode{.id = "e", .type = "Episode"};
  const JellyfinItem boxSet{.id = "b", .providerIds = std::map<std::string, std::string>{{"Tmdb", "1"}}, .type = "BoxSet"};
  const JellyfinItem empty{.id = "m", .providerIds = std::map<std::string, std::string>{{"Tmdb", ""}}, .type = "Movie"};
  using Id = std::optional<std::pair<TMDB::Kind, std::string>>;
  EXPECT_EQ(TMDB::id(film, nullptr), (Id{{TMDB::Kind::movie, "603"}}));
  EXPECT_EQ(TMDB::id(series, nullptr), (Id{{TMDB::Kind::tv, "1399"}}));
  EXPECT_EQ(TMDB::id(episode, &series), (Id{{TMDB::Kind::tv, "1399"}}));
  EXPECT_EQ(TMDB::id(episode, nullptr), std::nullopt);
  EXPECT_EQ(TMDB::id(boxSet, nullptr), std::nullopt);
  EXPECT_EQ(TMDB::id(empty, nullptr), std::nullopt);
}

class TMDBLookupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = platform::testing::startProgram(platform::testing::tiedToThisProcess(
        {TAMSEL_PYTHON, platform::testing::sourcePath("player/session/tests/tmdb_stand_in.py"), (folder_.path() / "requests").string()}));
    base_ = "http://127.0.0.1:" + platform::testing::readLine(server_) + "/3/";
  }
  void TearDown() override {
    platform::async::spawn(platform::async::Executor::pool(), store_->prepare()).wait();
    platform::testing::stopProgram(server_);
  }
  std::optional<TMDB::Languages> lookup(TMDB::Kind kind, std::string id) {
    TMDB tmdb(support_, base_, http_, preferences_, [this] { return now_; });
    return platform::async::spawn(platform::async::Executor::pool(), tmdb.languages(kind, std::move(id))).wait();
  }
  std::vector<nlohmann::json> requests() {
    std::vector<nlohmann::json> out;
    std::ifstream in(folder_.path() / "requests");
    for (std::string line; std::getline(in, line);) out.push_back(nlohmann::json::parse(line));
    return out;
  }
  void writeKey(const std::string& text) {
    fs::create_directories(support_);
    std::ofstream(support_ / "tmdb-api-key") << text;
  }
  fs::path cacheFile(const std::string& name) const { return support_ / "tmdb" / name; }

  platform::testing::TempFolder folder_{"tmdb"};
  fs::path support_ = folder_.path() / "Tamsel";
  platform::ManualClock clock_;
  platform::HttpClient http_{clock_};
  platform::MemoryCloudNetwork network_{clock_};
  std::shared_ptr<platform::CloudKeyValueStore> cloud_ = network_.addDevice("A");
  std::shared_ptr<PlayerCloudStore> store_ = PlayerCloudStore::make(
      *platform::UserDefaults::openIn(folder_.path() / "defaults", "player", clock_), [this] { return cloud_; },
      [] { return platform::Date{}; });
  PlayerPreferences preferences_{store_, [] { return std::vector<std::string>{}; }};
  double now_ = 1e8;
  platform::testing::RunningProgram server_;
  std::string base_;
};

TEST_F(TMDBLookupTest, AsksOnlyWhenAllowedAndWithAKey) {
  writeKey("0123456789012345678901234567890123456789\n");  // 40 characters and a line break
  EXPECT_EQ(lookup(TMDB::Kind::movie, "603"), std::nullopt);  // undecided
  preferences_.setTmdbLookup(false);
  EXPECT_EQ(lookup(TMDB::Kind::movie, "603"), std::nullopt);
  EXPECT_TRUE(requests().empty());

  preferences_.setTmdbLookup(true);
  const TMDB::Languages expected{"en", {"en", "ja"}, now_};
  EXPECT_EQ(lookup(TMDB::Kind::movie, "603"), expected);
  auto sent = requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["path"], "/3/movie/603?api_key=0123456789012345678901234567890123456789");
  EXPECT_TRUE(sent[0]["authorization"].is_null());
  EXPECT_TRUE(fs::exists(cacheFile("movie-603.json")));

  writeKey(std::string(41, 'k'));
  EXPECT_EQ(lookup(TMDB::Kind::tv, "1399"), (TMDB::Languages{"en", {}, now_}));
  sent = requests();
  EXPECT_EQ(sent.back()["path"], "/3/tv/1399");
  EXPECT_EQ(sent.back()["authorization"], "Bearer " + std::string(41, 'k'));

  writeKey(" \n\t");
  EXPECT_EQ(lookup(TMDB::Kind::movie, "9"), std::nullopt);
  fs::remove(support_ / "tmdb-api-key");
  EXPECT_EQ(lookup(TMDB::Kind::movie, "9"), std::nullopt);
  EXPECT_EQ(requests().size(), 2u);
}

TEST_F(TMDBLookupTest, FailedAnswersLeaveNoCache) {
  writeKey("key");
  preferences_.setTmdbLookup(true);
  for (const char* id : {"404", "7", "8", "../603", ""}) {
    EXPECT_EQ(lookup(TMDB::Kind::movie, id), std::nullopt) << id;
  }
  EXPECT_EQ(requests().size(), 3u);  // the unsafe ids are never asked for
  EXPECT_FALSE(fs::exists(support_ / "tmdb"));
}

TEST_F(TMDBLookupTest, TheCacheHolds182Days) {
  writeKey("key");
  preferences_.setTmdbLookup(true);
  ASSERT_TRUE(lookup(TMDB::Kind::movie, "603"));
  preferences_.setTmdbLookup(false);
  now_ += 181 * 86400.0;
  EXPECT_EQ(lookup(TMDB::Kind::movie, "603")->fetched, 1e8);  // from the cache, though not allowed
  now_ += 2 * 86400.0;
  EXPECT_EQ(lookup(TMDB::Kind::movie, "603"), std::nullopt);
  preferences_.setTmdbLookup(true);
  EXPECT_EQ(lookup(TMDB::Kind::movie, "603")->fetched, now_);
  EXPECT_EQ(requests().size(), 2u);
}

}  // namespace
}  // namespace tamsel::player
