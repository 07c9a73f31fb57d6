#include "player/client/jellyfin_dev_sessions.h"

#include <sys/stat.h>

#include <fstream>
#include <regex>

#include <gtest/gtest.h>

#include "platform/base/file.h"
#include "platform/keychain/keychain_memory.h"
#include "platform/testing/temp_folder.h"

namespace tamsel::player {
namespace {

namespace fs = std::filesystem;

class JellyfinDevSessionsTest : public ::testing::Test {
 protected:
  JellyfinSession session(std::string server, std::string user, std::string token) {
    return JellyfinClient(std::move(server), {"Tamsel", "d", "i", "v"}, {}).resume(std::move(user), std::move(token));
  }
  platform::testing::TempFolder temp_{"dev-sessions"};
  fs::path folder_ = temp_.path() / "Tamsel" / "dev";
  platform::keychain::RecordingKeychain keychain_;
  JellyfinDevSessions sessions_{folder_, keychain_, {}};
};

TEST_F(JellyfinDevSessionsTest, TheIdentityIsMadeOnceAndKeptInAFile) {
  auto first = sessions_.identity();
  ASSERT_TRUE(first) << first.error().description();
  EXPECT_TRUE(fs::is_directory(folder_));
  EXPECT_TRUE(std::regex_match(first->deviceId, std::regex("[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}")));
  EXPECT_EQ(first->client, "Tamsel");
  EXPECT_EQ(first->version, "0.1-dev");
  EXPECT_FALSE(first->device.empty());
  EXPECT_EQ(sessions_.identity()->deviceId, first->deviceId);
  std::ofstream(folder_ / "jellyfin-device-id") << "ABCDEF01-2345-6789-ABCD-EF0123456789\n";
  EXPECT_EQ(sessions_.identity()->deviceId, "ABCDEF01-2345-6789-ABCD-EF0123456789");
}

TEST_F(JellyfinDevSessionsTest, SavesOneSessionPerHostWithTheTokenInTheKeychain) {
  EXPECT_EQ(*sessions_.load("media.local"), std::nullopt);
  EXPECT_FALSE(fs::exists(folder_));  // loading creates nothing
  ASSERT_TRUE(sessions_.save(session("https://media.local:8096", "u1", "t1")));
  EXPECT_FALSE(fs::exists(folder_ / "jellyfin-media.local.json"));  // no folder yet: no record
  ASSERT_TRUE(sessions_.identity());
  ASSERT_TRUE(sessions_.save(session("https://media.local:8096", "u1", "t1")));
  ASSERT_TRUE(sessions_.save(session("https://media.local:8096/jellyfin", "u2", "t2")));  // the same host: replaced
  const fs::path record = folder_ / "jellyfin-media.local.json";
  struct stat info{};
  ASSERT_EQ(::stat(record.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  const auto text = platform::readFileBytes(record, platform::file_limits::table);
  EXPECT_EQ(std::string(text->begin(), text->end()), R"({"server":"https://media.local:8096/jellyfin","userId":"u2"})");
  auto loaded = sessions_.load("media.local");
  ASSERT_TRUE(loaded && *loaded);
  EXPECT_EQ((*loaded)->client.server(), "https://media.local:8096/jellyfin");
  EXPECT_EQ((*loaded)->userId, "u2");
  EXPECT_EQ((*loaded)->token, "t2");
  EXPECT_EQ((*loaded)->client.identity().version, "0.1-dev");
  EXPECT_EQ(*keychain_.get(JellyfinDevSessions::tokenService, "media.local"), "t2");

  ASSERT_TRUE(sessions_.save(session("not a url", "u3", "t3")));
  EXPECT_TRUE(fs::exists(folder_ / "jellyfin-server.json"));
}

TEST_F(JellyfinDevSessionsTest, RecordsOfEarlierBuildsAndBrokenOnes) {
  ASSERT_TRUE(sessions_.identity());
  std::ofstream(folder_ / "jellyfin-old.example.json") << R"({"server":"https://old.example","userId":"u","token":"from-file"})";
  EXPECT_EQ((*sessions_.load("old.example"))->token, "from-file");
  std::ofstream(folder_ / "jellyfin-notoken.example.json") << R"({"server":"https://notoken.example","userId":"u"})";
  EXPECT_EQ(*sessions_.load("notoken.example"), std::nullopt);
  std::ofstream(folder_ / "jellyfin-broken.example.json") << R"({"server":"https://broken.example"})";
  EXPECT_FALSE(sessions_.load("broken.example"));
  std::ofstream(folder_ / "jellyfin-nourl.example.json") << R"({"server":"no url","userId":"u","token":"t"})";
  EXPECT_EQ(*sessions_.load("nourl.example"), std::nullopt);
  for (const char* escaping : {"../escape", "..", "", "a/b"}) {
    EXPECT_EQ(sessions_.file(escaping), std::nullopt) << escaping;
    EXPECT_EQ(*sessions_.load(escaping), std::nullopt);
  }
}

}  // namespace
}  // namespace tamsel::player
