#pragma once
// Test support for the media library: the player model's rig (scripted engines on a private main
// queue and a manual clock), one media server stand-in per suite that records every request, a
// signed-in account for the fixture's user, the stores of a fresh user, and a recording
// now-playing bridge. The library is made and dropped by the test, over the same outbox file.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/cloud_kv/cloud_kv_memory.h"
#include "platform/http/http_client.h"
#include "platform/keychain/keychain_memory.h"
#include "player/client/jellyfin_accounts.h"
#include "player/client/jellyfin_cache_events.h"
#include "player/library/media_library.h"
#include "player/library/now_playing_bridge.h"
#include "player/model/tests/model_rig.h"
#include "player/session/local_playback_resume.h"
#include "player/session/playback_memory.h"
#include "player/session/player_cloud_store.h"
#include "player/session/player_preferences.h"
#include "player/testing/media_server_stand_in.h"

namespace tamsel::player::testing {

class RecordingBridge final : public NowPlayingBridge {
 public:
  struct Begun {
    std::string title;
    std::optional<std::string> subtitle;
    std::optional<std::string> artwork;
  };
  void begin(std::string title, std::optional<std::string> subtitle, std::optional<std::string> artwork) override {
    begun.push_back({std::move(title), std::move(subtitle), std::move(artwork)});
  }
  void end() override { ++ended; }
  std::vector<Begun> begun;
  int ended = 0;
};

class LibraryTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite();
  static void TearDownTestSuite();
  void SetUp() override;
  void TearDown() override;

  // A library over the rig's model and the same outbox file (the previous one goes first).
  void makeLibrary();
  // Lets the library go once its work has ended, as a crash would leave the file.
  void dropLibrary();
  // Runs `work` as a main-actor task to its end.
  void run(std::function<platform::async::Async<void>()> work);
  void play(std::string_view id, std::optional<double> from = 0.0, std::optional<Quality> quality = {});
  void stop();
  // The engine plays `seconds` of media in 0.1 s steps while the clock moves with it.
  void watch(double seconds);
  void advance(double seconds);
  // Where the player reports playback: its start, its progress and its stop.
  static constexpr std::string_view playingReports = "/Sessions/Playing";
  static constexpr std::string_view progressReports = "/Sessions/Playing/Progress";
  static constexpr std::string_view stoppedReports = "/Sessions/Playing/Stopped";
  // The requests of `path`, waiting (on the main queue) until at least `count` arrived.
  std::vector<RecordedRequest> requestsOf(std::string_view path, std::size_t count);
  JellyfinSession session() const;
  JellyfinItem item(std::string_view id);
  static nlohmann::json body(const RecordedRequest& request) { return nlohmann::json::parse(request.body); }

  inline static platform::testing::TempFolder* serverFolder_ = nullptr;
  inline static MediaServerStandIn* server_ = nullptr;
  inline static const std::string token_ = "librarytoken0001";

  ModelRig rig;
  platform::testing::TempFolder folder{"media-library"};
  platform::HttpClient http{rig.clock};
  JellyfinCacheEvents events{rig.queue};
  JellyfinCache cache{{.enabled = false}, rig.clock, events};
  platform::keychain::RecordingKeychain keychain;
  std::unique_ptr<JellyfinAccounts> accounts;
  platform::MemoryCloudNetwork network{rig.clock};
  std::shared_ptr<platform::CloudKeyValueStore> cloud;
  std::shared_ptr<PlayerCloudStore> store;
  std::shared_ptr<PlaybackMemory> memory;
  std::shared_ptr<PlayerPreferences> preferences;
  std::unique_ptr<LocalPlaybackResume> resume;
  std::shared_ptr<RecordingBridge> bridge;
  std::vector<std::string> reportLines;
  std::shared_ptr<MediaLibrary> library;
  double now() const;
};

}  // namespace tamsel::player::testing
