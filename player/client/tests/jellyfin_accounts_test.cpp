#include "player/client/jellyfin_accounts.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <unordered_set>
#include <vector>

#include <gtest/gtest.h>

#include "common/keychain/program_keys.h"
#include "platform/keychain/keychain.h"
#include "platform/keychain/keychain_memory.h"
#include "platform/testing/temp_folder.h"

namespace tamsel::player {
namespace {

using platform::keychain::RecordingKeychain;
constexpr std::string_view local = "org.tamsel.jellyfin";
constexpr std::string_view synced = "org.tamsel.jellyfin group TEAM.org.tamsel.Tamsel synced";

JellyfinAccounts::Options options(bool withSync = false, std::vector<JellyfinAccounts::ImportSource> importFrom = {}) {
  return {.device = "Desk", .version = "1.0", .synced = withSync, .syncedAccessGroup = "TEAM.org.tamsel.Tamsel",
          .importFrom = std::move(importFrom)};
}

JellyfinAccount account(std::string server, std::string token, std::optional<std::string> name = {}) {
  return {std::move(server), std::move(name), "user-" + token, std::nullopt, std::move(token)};
}

void put(RecordingKeychain& keychain, std::string_view service, const JellyfinAccount& signIn) {
  ASSERT_TRUE(keychain.set(signIn.jsonText(), service, signIn.id()));
}

std::vector<std::string> ids(const JellyfinAccounts& accounts) {
  std::vector<std::string> out;
  for (const auto& a : accounts.accounts()) out.push_back(a.id());
  return out;
}

JellyfinSession signedIn(const JellyfinAccounts& accounts, std::string server, std::string token) {
  return accounts.client(std::move(server)).resume("user-" + token, std::move(token));
}

TEST(JellyfinAccount, TitlesStoredFormAndIdentity) {
  EXPECT_EQ(account("https://media.local:8096", "t", "Living Room").title(), "Living Room");
  EXPECT_EQ(account("https://media.local:8096", "t", "").title(), "");
  EXPECT_EQ(account("https://media.local:8096/jellyfin", "t").title(), "media.local");
  EXPECT_EQ(account("http://[fe80::1]:8096", "t").title(), "fe80::1");
  EXPECT_EQ(account("not an address", "t").title(), "not an address");

  const auto signIn = account("https://h", "tok", "Server");
  EXPECT_EQ(signIn.jsonText(), R"({"server":"https://h","serverName":"Server","token":"tok","userId":"user-tok"})");
  EXPECT_EQ(JellyfinAccount::fromJSONText(signIn.jsonText()), signIn);
  EXPECT_TRUE(JellyfinAccount::fromJSONText(R"({"token":"t","userId":"u","server":"s","extra":[1]})"));
  EXPECT_FALSE(JellyfinAccount::fromJSONText(R"({"server":"s","userId":"u"})"));
  auto other = signIn;
  other.token = "another";
  EXPECT_NE(signIn, other);
  EXPECT_EQ((std::unordered_set<JellyfinAccount>{signIn, signIn, other}.size()), 2u);

  EXPECT_LT(standardCompare("Server 9", "server 10"), 0);
  EXPECT_LT(standardCompare("alpha", "Beta"), 0);
  EXPECT_EQ(standardCompare("Box 007", "box 7"), 0);
  EXPECT_GT(standardCompare("b", "A2"), 0);
}

TEST(JellyfinAccounts, TheDeviceIdIsMadeOnceAndKeptInTheKeychain) {
  RecordingKeychain keychain;
  std::string first;
  {
    JellyfinAccounts accounts(keychain, {}, options());
    first = accounts.identity().deviceId;
    EXPECT_TRUE(std::regex_match(first, std::regex("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}"))) << first;
    EXPECT_EQ(accounts.identity().client, "Tamsel");
    EXPECT_EQ(accounts.identity().device, "Desk");
    EXPECT_TRUE(accounts.accounts().empty());  // the device-id item is no sign-in
  }
  JellyfinAccounts again(keychain, {}, options());
  EXPECT_EQ(again.identity().deviceId, first);
  EXPECT_EQ(*keychain.get(local, "device-id"), first);
}

TEST(JellyfinAccounts, AddReplacesTheSignInOfTheSameAddressAndPutsItLast) {
  RecordingKeychain keychain;
  JellyfinAccounts accounts(keychain, {}, options(true));
  int changes = 0;
  accounts.observe([&] { ++changes; });
  accounts.add(signedIn(accounts, "https://b.example", "1"), "B", std::nullopt);
  accounts.add(signedIn(accounts, "https://a.example", "2"), "A", std::nullopt);
  accounts.add(signedIn(accounts, "https://a.example/", "3"), std::nullopt, std::nullopt);  // another address
  auto replaced = accounts.add(signedIn(accounts, "https://b.example", "4"), "B", "alice");
  EXPECT_EQ(ids(accounts), (std::vector<std::string>{"https://a.example", "https://a.example/", "https://b.example"}));
  EXPECT_EQ(accounts.accounts().back(), replaced);
  EXPECT_EQ(changes, 4);
  for (std::string_view service : {local, synced}) {
    EXPECT_EQ(JellyfinAccount::fromJSONText(**keychain.get(service, "https://b.example"))->token, "4") << service;
  }
  EXPECT_EQ(accounts.session(replaced).token, "4");
  EXPECT_EQ(accounts.session(replaced).client.identity().deviceId, accounts.identity().deviceId);

  accounts.remove(replaced);
  EXPECT_EQ(ids(accounts), (std::vector<std::string>{"https://a.example", "https://a.example/"}));
  EXPECT_EQ(*keychain.get(local, "https://b.example"), std::nullopt);
  EXPECT_EQ(*keychain.get(synced, "https://b.example"), std::nullopt);

  // A later creation finds them in title order.
  JellyfinAccounts reloaded(keychain, {}, options());
  EXPECT_EQ(ids(reloaded), (std::vector<std::string>{"https://a.example", "https://a.example/"}));
}

TEST(JellyfinAccounts, ImportsEachSourceOnceAndKeepsLocalSignIns) {
  RecordingKeychain keychain;
  const JellyfinAccounts::ImportSource source{"com.old.jellyfin", "OLDTEAM.com.old", false};
  const std::string sourceService = "com.old.jellyfin group OLDTEAM.com.old";
  put(keychain, local, account("https://both.example", "local", "Both"));
  put(keychain, sourceService, account("https://both.example", "old", "Both"));
  put(keychain, sourceService, account("https://server 10.example", "x", "Server 10"));
  put(keychain, sourceService, account("https://server 9.example", "y", "server 9"));
  ASSERT_TRUE(keychain.set("not a sign-in", sourceService, "stray"));
  {
    JellyfinAccounts accounts(keychain, {}, options(false, {source}));
    EXPECT_EQ(ids(accounts),
              (std::vector<std::string>{"https://both.example", "https://server 9.example", "https://server 10.example"}));
    EXPECT_EQ(accounts.accounts().front().token, "local");
  }
  EXPECT_EQ(*keychain.get(local, "imported OLDTEAM.com.old com.old.jellyfin"), "1");
  put(keychain, sourceService, account("https://late.example", "z"));
  JellyfinAccounts again(keychain, {}, options(false, {source}));
  EXPECT_EQ(again.accounts().size(), 3u);  // the marker stops a second reading; markers are no sign-ins
}

TEST(JellyfinAccounts, AdoptionTakesOverNewServersAndPublishesTheRest) {
  RecordingKeychain keychain;
  put(keychain, local, account("https://here.example", "local-token", "Here"));
  put(keychain, local, account("https://both.example", "local-both", "Both"));
  put(keychain, synced, account("https://both.example", "synced-both", "Both"));
  put(keychain, synced, account("https://away.example", "away", "Away"));
  JellyfinAccounts accounts(keychain, {}, options(true));
  EXPECT_EQ(ids(accounts), (std::vector<std::string>{"https://away.example", "https://both.example", "https://here.example"}));
  const auto both = std::ranges::find(accounts.accounts(), std::string("https://both.example"), &JellyfinAccount::server);
  EXPECT_EQ(both->token, "local-both");
  EXPECT_EQ(JellyfinAccount::fromJSONText(**keychain.get(synced, "https://both.example"))->token, "synced-both");
  EXPECT_EQ(JellyfinAccount::fromJSONText(**keychain.get(synced, "https://here.example"))->token, "local-token");
  EXPECT_EQ(JellyfinAccount::fromJSONText(**keychain.get(local, "https://away.example"))->token, "away");
  EXPECT_EQ(accounts.adoptSynced(), 0);

  // Nothing synced yet: every local sign-in is published and nothing adopted.
  RecordingKeychain fresh;
  put(fresh, local, account("https://z.example", "1", "Z"));
  put(fresh, local, account("https://y.example", "2", "Y"));
  JellyfinAccounts mirrored(fresh, {}, options(true));
  EXPECT_EQ(ids(mirrored), (std::vector<std::string>{"https://y.example", "https://z.example"}));
  EXPECT_EQ(fresh.items(synced)->size(), 2u);
  EXPECT_EQ(mirrored.adoptSynced(), 0);
}

// Without a secret service (no session bus), on the keychain the program makes: the device id, a
// key the program makes, stays in the private file across runs; a sign-in (its token typed by the
// user's server) is kept for this run only and in no file, and the list says so.
TEST(JellyfinAccounts, WithoutASecretServiceASignInIsKeptForThisRunInNoFile) {
  platform::testing::TempFolder folder("jellyfin-accounts");
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  const std::optional<std::string> savedBus = bus ? std::optional<std::string>(bus) : std::nullopt;
  const std::optional<std::string> savedRuntime = runtime ? std::optional<std::string>(runtime) : std::nullopt;
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  ::setenv("XDG_RUNTIME_DIR", folder.path().c_str(), 1);  // no "bus" socket there
  const auto made = [&] {
    return platform::keychain::makeKeychain(folder.path() / "state", platform::Clock::monotonic(), std::chrono::seconds(1),
                                            common::keychainKinds({}));
  };
  std::string deviceId;
  {
    auto keychain = made();
    JellyfinAccounts accounts(*keychain, {}, options());
    deviceId = accounts.identity().deviceId;
    const auto signIn = accounts.add(signedIn(accounts, "https://media.local:8096", "secret-token"), "Media", "alice");
    ASSERT_EQ(accounts.accounts().size(), 1u) << "listed this run";
    EXPECT_TRUE(accounts.keptUntilQuit(signIn));
  }
  auto keychain = made();
  JellyfinAccounts accounts(*keychain, {}, options());
  EXPECT_EQ(accounts.identity().deviceId, deviceId);
  EXPECT_TRUE(accounts.accounts().empty());
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder.path())) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path());
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}).find("secret-token"), std::string::npos) << entry.path();
  }
  savedBus ? ::setenv("DBUS_SESSION_BUS_ADDRESS", savedBus->c_str(), 1) : ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  savedRuntime ? ::setenv("XDG_RUNTIME_DIR", savedRuntime->c_str(), 1) : ::unsetenv("XDG_RUNTIME_DIR");
}

}  // namespace
}  // namespace tamsel::player
