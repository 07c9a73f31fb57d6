// The search overlay's model over the library's search engine: a server browser's LibrarySearch,
// through LibrarySearchSource, against the media server stand-in.
#include "player/root/library_search_source.h"

#include <gtest/gtest.h>

#include "platform/async/main_actor.h"
#include "platform/http/http_client.h"
#include "platform/testing/temp_folder.h"
#include "player/client/jellyfin_cache_events.h"
#include "player/root/search_overlay_model.h"
#include "player/testing/media_server_stand_in.h"

namespace tamsel::player::root {
namespace {

using namespace std::chrono_literals;
using testing::fixture::userId;

std::vector<std::string> ids(const std::vector<SearchResult>& results) {
  std::vector<std::string> out;
  for (const auto& result : results) out.push_back(result.id);
  return out;
}

TEST(LibrarySearchSource, TheOverlayRanksTheServersTitlesThenShowsTheFullSearch) {
  platform::testing::TempFolder folder("library-search-source");
  testing::MediaServerStandIn server({.folder = folder.path()});
  server.addToken("sourcetoken00001", userId);
  platform::MainQueue queue;
  platform::async::MainActor main{queue};
  platform::ManualClock clock;
  platform::HttpClient http{platform::Clock::monotonic()};
  JellyfinCacheEvents events{queue};
  JellyfinCache cache{{.enabled = false}, platform::Clock::monotonic(), events};
  const JellyfinClient client(server.baseUrl(), JellyfinIdentity{"Tamsel", "Test Desk", "device-0001", "9.9"},
                              JellyfinURLSession{&http, {}, {}});
  const JellyfinSession session = client.resume(std::string(userId), "sourcetoken00001");
  auto browser = std::make_shared<ServerBrowser>(
      JellyfinAccount{.server = server.baseUrl(), .userId = std::string(userId), .token = session.token}, session, cache);

  auto model = SearchOverlayModel::make(std::make_shared<LibrarySearchSource>(browser), main, clock, "", {});
  model->appeared();  // warms the index
  ASSERT_TRUE(main.runUntil([&] { return !browser->search().titles().empty(); }, 10s));
  model->setTerm("harb");  // the local ranking alone, at once
  ASSERT_TRUE(main.runUntil([&] { return ids(model->results()) == std::vector<std::string>{"filmharbour"}; }, 10s));
  EXPECT_TRUE(model->searching());
  model->setTerm("mira");  // no title is called so; the server knows the person
  // Its local ranking is shown (nothing) in the same step that starts the pause before the full search.
  ASSERT_TRUE(main.runUntil([&] { return model->results().empty(); }, 10s));
  main.runPending();
  clock.advance(180ms);
  ASSERT_TRUE(main.runUntil([&] { return !model->searching(); }, 10s));
  EXPECT_EQ(ids(model->results()), (std::vector<std::string>{"person-personmira", "filmharbour", "filmnorth"}));
  EXPECT_EQ(model->results()[1].label, "Film \u00b7 2019 \u00b7 with Mira Castell");
  model->disappeared();
  main.runPending();
}

}  // namespace
}  // namespace tamsel::player::root
