#pragma once
// The session tests' common ground: one media server stand-in under a base path per suite, a token it
// accepts for the fixture's user, and a response cache of the test's own on a ManualClock.
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/async/main_queue.h"
#include "platform/async/task.h"
#include "platform/os/clock.h"
#include "platform/testing/temp_folder.h"
#include "player/session/jellyfin_session_calls.h"
#include "player/testing/media_server_stand_in.h"
#include "player/tests/player_test_support.h"

namespace tamsel::player::testing {

inline const JellyfinIdentity identity{"Tamsel", "Test Desk", "device-0001", "9.9"};
inline const std::string token = "sessiontoken0001";
inline const std::string authorization =
    R"(MediaBrowser Client="Tamsel", Device="Test Desk", DeviceId="device-0001", Version="9.9", Token="sessiontoken0001")";
inline const std::string basePath = "/jellyfin";

class SessionTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = new platform::testing::TempFolder("jellyfin-session");
    server_ = new MediaServerStandIn({.folder = folder_->path(), .basePath = basePath});
    server_->addToken(token, fixture::userId);
  }
  static void TearDownTestSuite() {
    delete server_;
    delete folder_;
  }
  void SetUp() override {
    server_->clearRequests();
    server_->clearFaults();
  }
  void TearDown() override { cache_.waitUntilIdle(); }

  JellyfinSessionCalls calls(JellyfinCache& cache) {
    JellyfinClient client(server_->baseUrl(), identity, JellyfinURLSession{&http_, {}, {}});
    return JellyfinSessionCalls(client.resume(std::string(fixture::userId), token), cache);
  }
  JellyfinSessionCalls calls() { return calls(cache_); }
  static std::vector<RecordedRequest> sent() { return server_->requests(); }

  inline static platform::testing::TempFolder* folder_ = nullptr;
  inline static MediaServerStandIn* server_ = nullptr;
  platform::testing::TempFolder cacheFolder_{"jellyfin-session-cache"};
  platform::ManualClock clock_;
  platform::HttpClient http_{clock_};
  platform::MainQueue main_;
  JellyfinCacheEvents events_{main_};
  JellyfinCache cache_{{.enabled = true, .directory = cacheFolder_.path() / "jellyfin"}, clock_, events_};
  JellyfinCache off_{{.enabled = false}, clock_, events_};
};

}  // namespace tamsel::player::testing
