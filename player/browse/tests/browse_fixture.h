#pragma once
// The browse tests' common ground: one media server stand-in per suite over the fixture library with
// two more film libraries ("viewbig" with 250 films, "viewodd" with 101) and an empty folder, a
// token for the fixture's user, a response cache switched off (so every load reaches the server
// and the recorded requests count them) and a main actor the test drives.
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/async/main_actor.h"
#include "platform/async/main_queue.h"
#include "platform/async/task.h"
#include "platform/os/clock.h"
#include "platform/testing/temp_folder.h"
#include "platform/ui/testing/view_test_kit.h"
#include "player/browse/browse_environment.h"
#include "player/testing/media_server_stand_in.h"
#include "player/tests/player_test_support.h"

namespace tamsel::player::browse::testing {

using player::testing::MediaServerStandIn;
using player::testing::RecordedRequest;
namespace fixture = player::testing::fixture;

inline const std::string token = "browsetoken0001";

using player::testing::run;

// The fixture library with the big, the odd and the empty libraries added.
inline std::filesystem::path writeLibrary(const std::filesystem::path& folder) {
  std::ifstream in(MediaServerStandIn::defaultLibrary());
  nlohmann::json library = nlohmann::json::parse(in);
  const auto addView = [&](const std::string& id, const std::string& name, int films) {
    library["items"].push_back({{"Id", id}, {"Name", name}, {"Type", "CollectionFolder"}, {"CollectionType", "movies"},
                                {"IsFolder", true}});
    library["views"].push_back(id);
    for (int n = 0; n < films; ++n) {
      char number[12];
      std::snprintf(number, sizeof number, "%03d", n);
      library["items"].push_back({{"Id", id + "film" + number},
                                  {"ParentId", id},
                                  {"Name", name + " Film " + number},
                                  {"SortName", name + " Film " + number},
                                  {"Type", "Movie"},
                                  {"IsFolder", false},
                                  {"ProductionYear", 1950 + n % 70},
                                  {"CommunityRating", (n * 37 % 100) / 10.0},
                                  {"DateCreated", "2024-01-01T00:00:00.0000000Z"},
                                  {"PremiereDate", std::to_string(1950 + n % 70) + "-06-01T00:00:00.0000000Z"}});
    }
  };
  addView("viewbig", "Big", 250);
  addView("viewodd", "Odd", 101);
  library["items"].push_back({{"Id", "folderempty"}, {"Name", "Empty"}, {"Type", "Folder"}, {"IsFolder", true},
                              {"ParentId", "viewfilms"}});
  const auto path = folder / "library.json";
  std::ofstream(path) << library.dump();
  return path;
}

class BrowseTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = new platform::testing::TempFolder("browse");
    server_ = new MediaServerStandIn({.folder = folder_->path(), .library = writeLibrary(folder_->path())});
    server_->addToken(token, fixture::userId);
  }
  static void TearDownTestSuite() {
    delete server_;
    delete folder_;
  }
  void SetUp() override {
    server_->clearRequests();
    server_->clearFaults();
    JellyfinClient client(server_->baseUrl(), {"Tamsel", "Test Desk", "device-0001", "9.9"},
                          JellyfinURLSession{&http_, {}, {}});
    env_.jellyfin.emplace(client.resume(std::string(fixture::userId), token), cache_);
    env_.main = &main_;
    env_.events = &events_;
    env_.open = [this](const JellyfinItem& item) { opened_.push_back(item); };
  }
  void TearDown() override { cache_.waitUntilIdle(); }

  // Runs the main actor until `done` holds (server answers come from the HTTP thread).
  void runUntil(const std::function<bool()>& done) { ASSERT_TRUE(main_.runUntil(done)); }
  // Drives Qt and the main actor together until `done` holds (the view tests).
  void settleUntil(const std::function<bool()>& done) {
    runUntil([&] {
      platform::ui::testing::settle();
      return done();
    });
  }
  // The item-page requests the server got, in order.
  static std::vector<RecordedRequest> itemRequests() {
    std::vector<RecordedRequest> pages;
    for (auto& request : server_->requests())
      if (request.path == "/Items") pages.push_back(request);
    return pages;
  }
  static JellyfinItem library(std::string id, std::optional<std::string> collectionType = "movies") {
    JellyfinItem item;
    item.id = std::move(id);
    item.collectionType = std::move(collectionType);
    return item;
  }

  inline static platform::testing::TempFolder* folder_ = nullptr;
  inline static MediaServerStandIn* server_ = nullptr;
  platform::ManualClock clock_;
  platform::HttpClient http_{clock_};
  platform::MainQueue queue_;
  platform::async::MainActor main_{queue_};
  JellyfinCacheEvents events_{queue_};
  JellyfinCache cache_{{.enabled = false}, clock_, events_};
  std::vector<JellyfinItem> opened_;
  BrowseEnvironment env_;
};

}  // namespace tamsel::player::browse::testing
