// The model hub's address and access token as Settings → Pack and mods keeps them: the address typed (checked
// and normalised), what stands where a row is empty (HF_ENDPOINT, HF_TOKEN, the token file of
// `hf auth login`), and a fetch with the settings' environment from the loopback hub stand-in: through
// a second address, and with a token the stand-in requires that never reaches the content host the
// hub redirects to.
#include "app/settings/hub_settings.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include <nlohmann/json.hpp>

#include "platform/async/task.h"
#include "platform/http/testing/hub_stand_in.h"
#include "platform/keychain/keychain_memory.h"
#include "platform/os/clock.h"
#include "platform/testing/temp_folder.h"

namespace tamsel::app {
namespace {

namespace fs = std::filesystem;
using platform::testing::HubStandIn;

platform::hub::Lookup variables(std::map<std::string, std::string> values) {
  return [values = std::move(values)](const char* name) -> std::optional<std::string> {
    auto found = values.find(name);
    return found == values.end() ? std::nullopt : std::optional(found->second);
  };
}

TEST(HubSettingsTest, AnAddressIsCheckedAndKeptAsTheHubsClientReadsIt) {
  struct Case {
    std::string typed;
    std::optional<std::string> kept;  // none: refused
  };
  const Case cases[] = {
      {"  https://hub.example.org/ ", "https://hub.example.org"},
      {"https://hub.example.org:8443/mirror//", "https://hub.example.org:8443/mirror"},
      {"http://127.0.0.1:9000", "http://127.0.0.1:9000"},
      {"http://127.42.0.7/hub", "http://127.42.0.7/hub"},
      {"http://localhost:9000/", "http://localhost:9000"},
      {"http://LocalHost:9000", "http://LocalHost:9000"},
      {"http://[::1]:9000/mirror", "http://[::1]:9000/mirror"},
      {"HTTPS://hub.example.org", "HTTPS://hub.example.org"},
      // In the clear only to this computer: names and forms that only look like it are refused.
      {"http://hub.example.org", std::nullopt},
      {"http://127.0.0.1.example.org", std::nullopt},
      {"http://127.0.0.1.example.org:9000/", std::nullopt},
      {"http://localhost.example.org", std::nullopt},
      {"http://127.0.0.1@hub.example.org", std::nullopt},
      {"http://hub.example.org\\@127.0.0.1", std::nullopt},
      {"http://128.0.0.1", std::nullopt},
      {"http://[::2]", std::nullopt},
      {"http://[::ffff:127.0.0.1]", std::nullopt},
      {"http://0177.0.0.1", std::nullopt},   // octal, as some resolvers read it
      {"http://2130706433", std::nullopt},   // 127.0.0.1 as one number
      {"http://127.1", std::nullopt},
      {"https://hub.example.org:port", std::nullopt},
      {"https://127.0.0.1.example.org/", std::nullopt},  // a host the URL library would cut short
      {"hub.example.org", std::nullopt},
      {"ftp://hub.example.org", std::nullopt},
      {"https://", std::nullopt},
      {"https://user:secret@hub.example.org", std::nullopt},
      {"https://hub.example.org/?x=1", std::nullopt},
      {"https://hub example.org", std::nullopt},
  };
  for (const Case& c : cases) {
    auto parsed = HubSettings::parseAddress(c.typed);
    ASSERT_EQ(parsed.has_value(), c.kept.has_value()) << c.typed;
    if (parsed) {
      EXPECT_EQ(**parsed, *c.kept) << c.typed;
    } else {
      EXPECT_TRUE(parsed.error().starts_with("The model hub's address")) << parsed.error();
    }
  }
  EXPECT_EQ(*HubSettings::parseAddress("   "), std::nullopt);
}

class HubSettingsStoreTest : public ::testing::Test {
 protected:
  platform::testing::TempFolder folder{"hub-settings"};
  platform::ManualClock clock;
  std::shared_ptr<platform::UserDefaults> suite = *platform::UserDefaults::openIn(folder.path() / "defaults", "group", clock);
  platform::keychain::RecordingKeychain keychain;
  common::KeychainStore store{keychain, "org.tamsel.tests"};
};

TEST_F(HubSettingsStoreTest, TheRowsStandInPlaceOfTheEnvironmentAndAnEmptyRowGivesItBack) {
  fs::create_directories(folder.path() / "hf");
  std::ofstream(folder.path() / "hf" / "token") << "hf_from_login\n";
  const auto lookup = variables({{"HF_HOME", (folder.path() / "hf").string()}, {"HF_ENDPOINT", "https://env.example.org"}});

  // Empty rows: the environment's address and the token `hf auth login` stored.
  auto environment = HubSettings::environment(suite.get(), &store, lookup);
  EXPECT_EQ(environment.endpoint, "https://env.example.org");
  EXPECT_EQ(environment.token, "hf_from_login");
  EXPECT_EQ(environment.cache, folder.path() / "hf" / "hub");

  ASSERT_TRUE(HubSettings::storeAddress(*suite, "https://mirror.example.org/"));
  ASSERT_TRUE(HubSettings::storeToken(store, "  hf_from_settings \n"));
  EXPECT_TRUE(HubSettings::hasStoredToken(store));
  environment = HubSettings::environment(suite.get(), &store, lookup);
  EXPECT_EQ(environment.endpoint, "https://mirror.example.org");
  EXPECT_EQ(environment.token, "hf_from_settings");
  EXPECT_EQ(suite->stringForKey(HubSettings::addressKey), "https://mirror.example.org");
  // The token is in the keychain only, never in the settings file.
  for (const auto& entry : fs::recursive_directory_iterator(folder.path() / "defaults")) {
    std::ifstream in(entry.path());
    const std::string text{std::istreambuf_iterator<char>(in), {}};
    EXPECT_EQ(text.find("hf_from_settings"), std::string::npos) << entry.path();
  }

  // A refused address keeps the stored one.
  EXPECT_FALSE(HubSettings::storeAddress(*suite, "mirror.example.org"));
  EXPECT_EQ(HubSettings::environment(suite.get(), &store, lookup).endpoint, "https://mirror.example.org");

  ASSERT_TRUE(HubSettings::storeAddress(*suite, ""));
  ASSERT_TRUE(HubSettings::storeToken(store, ""));
  EXPECT_FALSE(HubSettings::hasStoredToken(store));
  environment = HubSettings::environment(suite.get(), &store, lookup);
  EXPECT_EQ(environment.endpoint, "https://env.example.org");
  EXPECT_EQ(environment.token, "hf_from_login");
  // No suite and no keychain: the environment alone.
  EXPECT_EQ(HubSettings::environment(nullptr, nullptr, variables({{"HF_TOKEN", "hf_variable"}})).token, "hf_variable");
}

// A small repository whose weights are a large file of the hub, sent through its content host.
void writeRepository(const fs::path& root, const std::string& repo) {
  fs::create_directories(root / repo);
  std::ofstream(root / repo / "config.json") << R"({"model_type": "qwen3_asr"})";
  std::ofstream(root / repo / "model.safetensors", std::ios::binary) << std::string(64 * 1024, '\7');
}

// A hub on this computer in plain http, which the row takes, downloads: the large file through its
// content host on this computer too.
TEST_F(HubSettingsStoreTest, APlainHttpHubOnThisComputerDownloads) {
  setenv("NO_PROXY", "*", 1);
  setenv("no_proxy", "*", 1);
  const std::string repo = "tamsel-test/tiny-asr";
  writeRepository(folder.path() / "repos", repo);
  fs::create_directories(folder.path() / "plain");
  HubStandIn hub({.root = folder.path() / "repos", .folder = folder.path() / "plain", .plain = true});
  ASSERT_TRUE(hub.endpoint().starts_with("http://"));
  ASSERT_TRUE(HubSettings::storeAddress(*suite, hub.endpoint()));
  platform::Clock& monotonic = platform::Clock::monotonic();
  platform::HttpClient http(monotonic);
  platform::hub::HubClient client(http, HubSettings::environment(suite.get(), &store, variables({{"HF_HOME", (folder.path() / "hf").string()}})),
                                  monotonic, {.attempts = 1});
  auto fetching = client.fetch(repo, "main", {}, {});
  auto fetched = platform::async::spawn(platform::async::Executor::pool(), std::move(fetching)).wait();
  ASSERT_TRUE(fetched) << fetched.error().userText();
  EXPECT_EQ(fs::file_size(*fetched / "model.safetensors"), 64u * 1024);
  EXPECT_TRUE(std::ranges::any_of(hub.requests(), [](const std::string& line) { return line.find("\"/cdn/") != std::string::npos; }))
      << "the large file came through the content host";
}

// Which token reaches which hub, as the stand-in records the requests' headers: the login's token goes
// to hf's own hub (HF_ENDPOINT) only, never to a mirror typed into the row; HF_TOKEN and the row's
// token go to the address the downloads use.
TEST_F(HubSettingsStoreTest, EachTokenReachesOnlyTheHubItIsFor) {
  setenv("NO_PROXY", "*", 1);
  setenv("no_proxy", "*", 1);
  const std::string repo = "tamsel-test/tiny-asr";
  writeRepository(folder.path() / "repos", repo);
  fs::create_directories(folder.path() / "hf");
  std::ofstream(folder.path() / "hf" / "token") << "hf_login_secret\n";
  struct Case {
    const char* name;
    bool mirror;                      // the row names the second hub
    std::optional<std::string> variable;  // HF_TOKEN
    std::optional<std::string> row;       // the "Access token" row's, in the keychain
    std::optional<std::string> sent;      // the Authorization the hub used sees; none: no header
    bool allowed = false;                 // the user let the mirror have the login's token
  };
  const Case cases[] = {
      {"login token, hf's hub", false, std::nullopt, std::nullopt, "Bearer hf_login_secret"},
      {"login token, a mirror", true, std::nullopt, std::nullopt, std::nullopt},
      {"login token, a mirror allowed it", true, std::nullopt, std::nullopt, "Bearer hf_login_secret", true},
      {"HF_TOKEN, a mirror", true, "hf_variable_secret", std::nullopt, "Bearer hf_variable_secret"},
      {"row token, a mirror", true, "hf_variable_secret", "hf_row_secret", "Bearer hf_row_secret"},
      {"row token, hf's hub", false, std::nullopt, "hf_row_secret", "Bearer hf_row_secret"},
  };
  platform::Clock& monotonic = platform::Clock::monotonic();
  platform::HttpClient http(monotonic);
  int round = 0;
  for (const Case& c : cases) {
    const fs::path place = folder.path() / ("round" + std::to_string(round++));
    fs::create_directories(place / "own");
    fs::create_directories(place / "mirror");
    HubStandIn own({.root = folder.path() / "repos", .folder = place / "own", .redirect = false});
    HubStandIn mirror({.root = folder.path() / "repos", .folder = place / "mirror", .redirect = false});
    std::map<std::string, std::string> values{{"HF_HOME", (folder.path() / "hf").string()}, {"HF_HUB_CACHE", (place / "cache").string()},
                                              {"HF_ENDPOINT", own.endpoint()}};
    if (c.variable) values["HF_TOKEN"] = *c.variable;
    ASSERT_TRUE(HubSettings::storeAddress(*suite, c.mirror ? mirror.endpoint() : ""));
    ASSERT_TRUE(HubSettings::storeToken(store, c.row.value_or("")));
    HubSettings::allowLoginToken(*suite, c.allowed);
    const auto lookup = variables(values);
    HubStandIn& used = c.mirror ? mirror : own;
    platform::hub::HubClient client(http, HubSettings::environment(suite.get(), &store, lookup), monotonic,
                                    {.attempts = 1, .caFile = used.caFile()});
    auto fetching = client.fetch(repo, "main", {}, {});
    auto fetched = platform::async::spawn(platform::async::Executor::pool(), std::move(fetching)).wait();
    ASSERT_TRUE(fetched) << c.name << ": " << fetched.error().userText();
    const auto requests = used.requests();
    ASSERT_FALSE(requests.empty()) << c.name;
    EXPECT_TRUE((c.mirror ? own : mirror).requests().empty()) << c.name;
    for (const std::string& line : requests) {
      const auto headers = nlohmann::json::parse(line).at("headers");
      std::optional<std::string> authorization;
      for (const auto& header : headers)
        if (header.at(0).get<std::string>() == "Authorization") authorization = header.at(1).get<std::string>();
      EXPECT_EQ(authorization, c.sent) << c.name << ": " << line;
    }
  }
  // The allowance is for the address it was given: another typed address does not inherit it.
  ASSERT_TRUE(HubSettings::storeAddress(*suite, "https://mirror.example.org"));
  HubSettings::allowLoginToken(*suite, true);
  ASSERT_TRUE(HubSettings::storeAddress(*suite, "https://other.example.org"));
  const auto lookup = variables({{"HF_HOME", (folder.path() / "hf").string()}});
  EXPECT_EQ(HubSettings::environment(suite.get(), nullptr, lookup).token, std::nullopt);
  EXPECT_TRUE(HubSettings::token(suite.get(), nullptr, lookup).loginWithheld);
}

TEST_F(HubSettingsStoreTest, AFetchGoesToTheStoredAddressWithTheStoredTokenAndTheTokenStaysOnItsHost) {
  setenv("NO_PROXY", "*", 1);
  setenv("no_proxy", "*", 1);
  const std::string repo = "tamsel-test/tiny-asr";
  writeRepository(folder.path() / "repos", repo);
  fs::create_directories(folder.path() / "first");
  fs::create_directories(folder.path() / "second");
  // The environment's hub (HF_ENDPOINT) and the second one the row names; both serve the repository.
  HubStandIn first({.root = folder.path() / "repos", .folder = folder.path() / "first"});
  HubStandIn second({.root = folder.path() / "repos", .folder = folder.path() / "second"});
  const std::string token = "hf_settings_secret_1234";
  second.script(R"({"token": ")" + token + R"("})");
  const auto lookup = variables({{"HF_HOME", (folder.path() / "hf").string()}, {"HF_ENDPOINT", first.endpoint()}});

  platform::Clock& monotonic = platform::Clock::monotonic();
  platform::HttpClient http(monotonic);
  const auto fetch = [&] {
    platform::hub::HubClient client(http, HubSettings::environment(suite.get(), &store, lookup), monotonic,
                                    {.attempts = 1, .caFile = second.caFile()});
    auto fetching = client.fetch(repo, "main", {}, {});
    return platform::async::spawn(platform::async::Executor::pool(), std::move(fetching)).wait();
  };

  // The second hub without the token: refused, and the words name the rows that exist.
  ASSERT_TRUE(HubSettings::storeAddress(*suite, second.endpoint()));
  auto refused = fetch();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, platform::hub::HubErrorKind::refused);
  EXPECT_NE(refused.error().userText().find("Settings → Pack and mods (\"Access token\", \"Model hub\")"), std::string::npos)
      << refused.error().userText();

  ASSERT_TRUE(HubSettings::storeToken(store, token));
  auto fetched = fetch();
  ASSERT_TRUE(fetched) << fetched.error().description();
  EXPECT_TRUE(fs::exists(*fetched / "model.safetensors"));
  EXPECT_TRUE(first.requests().empty()) << first.requests().front();

  // Every request to the hub's own host carried the token; the content host the large file was
  // redirected to (localhost, another origin) never saw it.
  int hub = 0, content = 0;
  for (const std::string& line : second.requests()) {
    const bool carries = line.find(token) != std::string::npos;
    if (line.find("\"/cdn/") != std::string::npos) {
      ++content;
      EXPECT_FALSE(carries) << line;
    } else if (line.find("Bearer") != std::string::npos) {
      ++hub;
      EXPECT_TRUE(carries) << line;
    }
  }
  EXPECT_GT(hub, 2);
  EXPECT_EQ(content, 1);
}

}  // namespace
}  // namespace tamsel::app
