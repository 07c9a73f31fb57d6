#include <map>
#include <string>

#include <gtest/gtest.h>

#include "platform/ui/activation_token.h"

namespace tamsel::platform::ui {
namespace {

TEST(ActivationToken, TheLaunchTimeIsTheStartupIdsTrailingTime) {
  struct Case {
    const char* id;
    std::optional<unsigned long> time;
  } cases[] = {{"openbox-1234-host-Tamsel-0_TIME5678", 5678},
               {"_TIME0", 0},
               {"kde-a_TIME1_TIME99", 99},
               {"0f8c5a2e-9d3b-4a71-b3c1-5a4f6e7d8c9b", std::nullopt},  // a Wayland token
               {"host_TIME", std::nullopt},
               {"host_TIME12x", std::nullopt},
               {"host_TIME-3", std::nullopt},
               {"host_TIME99999999999999999999999", std::nullopt}};
  for (const Case& c : cases) EXPECT_EQ(startupTime(c.id), c.time) << c.id;
}

TEST(ActivationToken, ALaunchersTokenIsWaylandsElseX11s) {
  using Env = std::map<std::string, std::string>;
  struct Case {
    Env env;
    const char* token;
  } cases[] = {{{}, ""},
               {{{"DESKTOP_STARTUP_ID", "x11-id_TIME1"}}, "x11-id_TIME1"},
               {{{"XDG_ACTIVATION_TOKEN", "wl-token"}, {"DESKTOP_STARTUP_ID", "x11-id_TIME1"}}, "wl-token"},
               {{{"XDG_ACTIVATION_TOKEN", ""}, {"DESKTOP_STARTUP_ID", "x11-id_TIME1"}}, "x11-id_TIME1"}};
  for (const Case& c : cases) {
    const auto get = [&](const char* name) -> const char* {
      const auto found = c.env.find(name);
      return found == c.env.end() ? nullptr : found->second.c_str();
    };
    EXPECT_EQ(launchActivationToken(get), c.token);
  }
}

}  // namespace
}  // namespace tamsel::platform::ui
