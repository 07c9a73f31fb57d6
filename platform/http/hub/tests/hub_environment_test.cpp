#include "platform/http/hub/hub_environment.h"

#include <fstream>
#include <map>

#include <gtest/gtest.h>

#include "platform/testing/temp_folder.h"

namespace tamsel::platform::hub {
namespace {

HubEnvironment from(const std::map<std::string, std::string>& variables) {
  return HubEnvironment::read([&](const char* name) -> std::optional<std::string> {
    auto found = variables.find(name);
    return found == variables.end() ? std::nullopt : std::optional(found->second);
  });
}

TEST(HubEnvironment, ReadsTheVariablesAsTheHubsOwnClientDoes) {
  testing::TempFolder folder("hub-environment");
  const auto home = folder.path() / "hf";
  std::filesystem::create_directories(home);
  std::ofstream(home / "token") << "  hf_stored\n";

  auto defaults = from({{"HOME", "/home/u"}});
  EXPECT_EQ(defaults.endpoint, "https://huggingface.co");
  EXPECT_EQ(defaults.cache, "/home/u/.cache/huggingface/hub");
  EXPECT_FALSE(defaults.offline);
  EXPECT_EQ(defaults.downloadTimeout, std::chrono::seconds(10));

  EXPECT_EQ(from({{"XDG_CACHE_HOME", "/x"}}).cache, "/x/huggingface/hub");
  auto set = from({{"HF_ENDPOINT", "https://mirror.example/hub//"}, {"HF_HOME", home.string()},
                   {"HF_HUB_OFFLINE", "Yes"}, {"HF_HUB_DOWNLOAD_TIMEOUT", "300"}, {"HF_HUB_ETAG_TIMEOUT", "1500000000"}});
  EXPECT_EQ(set.endpoint, "https://mirror.example/hub");
  EXPECT_EQ(set.cache, home / "hub");
  EXPECT_EQ(set.token, "hf_stored");
  EXPECT_TRUE(set.offline);
  EXPECT_EQ(set.downloadTimeout, std::chrono::seconds(300));
  EXPECT_EQ(set.metadataTimeout, std::chrono::seconds(86400));  // bounded: 1.5e9 s would overflow a deadline

  auto tokened = from({{"HF_HOME", home.string()}, {"HF_TOKEN", "hf_env"}, {"HF_HUB_CACHE", "/c"}, {"HF_HUB_OFFLINE", "0"}});
  EXPECT_EQ(tokened.token, "hf_env");
  EXPECT_EQ(tokened.cache, "/c");
  EXPECT_FALSE(tokened.offline);
  EXPECT_FALSE(from({{"HF_HOME", (folder.path() / "none").string()}}).token);
}

TEST(HubEnvironment, TheAddressShowsNoUserOrQuery) {
  HubEnvironment environment;
  environment.endpoint = "https://user:secret@mirror.example/hub?key=1";
  EXPECT_EQ(environment.address(), "https://mirror.example/hub");
}

}  // namespace
}  // namespace tamsel::platform::hub
