// The casting lane through the whole player window (label netns, scripts/netns): the media server
// stand-in on the private network, the window signed in to it on the sign-in page, a library's
// grid, the title's page and its Play, then the player at 0:00 or mid-title: Cast (the library's
// own road: the server's playback info and its transcoding URL, fragmented MP4 for "Cast…", MPEG-TS
// for "Cast — Compatibility…"), gmediarender picked in the Cast sheet, paused and sought with the
// sheet's own controls, and "Return to Player" with the title back here where the renderer was.
// Clicks go where the pointer is; the renderer's state is read with curl, and its log shows the
// URI and the seek.
#include <QAbstractButton>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QTreeWidget>
#include <fstream>
#include <regex>

#include "app/player_window/media_window.h"
#include "platform/cloud_kv/cloud_kv_memory.h"
#include "platform/keychain/keychain_memory.h"
#include "platform/ui/testing/view_test_kit.h"
#include "player/browse/browser_stack.h"
#include "player/browse/detail_page.h"
#include "player/client/jellyfin_accounts.h"
#include "player/client/jellyfin_cache_events.h"
#include "player/library/media_library.h"
#include "player/library/now_playing_bridge.h"
#include "player/screen/tests/cast_sheet_lane.h"
#include "player/root/sign_in_page.h"
#include "player/screen/cast_controls.h"
#include "player/screen/player_screen.h"
#include "player/screen/transport_bar.h"
#include "player/session/local_playback_resume.h"
#include "player/session/playback_memory.h"
#include "player/session/player_cloud_store.h"
#include "player/session/player_preferences.h"

namespace tamsel::app::player_window {
namespace {

using namespace player::lane;
namespace ui = platform::ui::testing;
namespace fixture = player::testing::fixture;
using player::root::SidebarItem;

struct SilentBridge final : player::NowPlayingBridge {
  void begin(std::string, std::optional<std::string>, std::optional<std::string>) override {}
  void end() override {}
};

// The window's stores, over the lane rig's model: a fresh user's.
struct WindowStores {
  explicit WindowStores(CastLaneRig& rig) : rig(rig) {}
  ~WindowStores() { platform::async::spawn(platform::async::Executor::pool(), store->prepare()).wait(); }
  std::shared_ptr<player::MediaLibrary> makeLibrary(const std::filesystem::path& folder) {
    player::MediaLibrary::Environment environment{
        .mainActor = &rig.actor,
        .clock = &rig.clock,
        .now = [] { return 800'000'000.0; },
        .outboxFile = folder / "pending-watch-reports.json",
        .overrides = &rig.overrides,
        .urlSession = player::JellyfinURLSession{&http, {}, {}},
        .reportSession = player::JellyfinURLSession{&http, {}, {}},
        .cache = &cache,
        .memory = memory,
        .preferences = preferences,
        .trackLanguages = &rig.languages,
        .tmdb = nullptr,
        .resume = &resume,
        .nowPlayingBridge = [](std::shared_ptr<player::PlayerModel>) { return std::make_shared<SilentBridge>(); },
        .installImageCache = [] {},
    };
    return player::MediaLibrary::make(accounts, rig.model, std::move(environment));
  }

  CastLaneRig& rig;
  platform::HttpClient http{platform::Clock::monotonic()};
  player::JellyfinCacheEvents events{rig.queue};
  player::JellyfinCache cache{{.enabled = false}, rig.clock, events};
  platform::keychain::RecordingKeychain keychain;
  player::JellyfinAccounts accounts{keychain, player::JellyfinURLSession{&http, {}, {}},
                                    player::JellyfinAccounts::Options{.device = "Lane Desk", .version = "9.9"}};
  platform::MemoryCloudNetwork network{rig.clock};
  std::shared_ptr<platform::CloudKeyValueStore> cloud = network.addDevice("A");
  std::shared_ptr<player::PlayerCloudStore> store =
      player::PlayerCloudStore::make(rig.defaults, [this] { return cloud; }, [] { return platform::Date{}; });
  std::shared_ptr<player::PlaybackMemory> memory = std::make_shared<player::PlaybackMemory>(store);
  std::shared_ptr<player::PlayerPreferences> preferences = std::make_shared<player::PlayerPreferences>(
      store, [] { return std::vector<std::string>{"en-GB"}; });
  player::LocalPlaybackResume resume{rig.defaults};
};

// The parameters: the compatibility road (MPEG-TS segments) or the ordinary one (fragmented MP4),
// and where the title is when it is cast.
class WindowRoadCastLane : public SheetCastLane, public ::testing::WithParamInterface<std::tuple<bool, double>> {};

TEST_P(WindowRoadCastLane, SignsInPlaysCastsPausesSeeksAndReturns) {
  if (IsSkipped()) return;
  const auto [compatibility, from] = GetParam();
  ui::app();
  player::testing::MediaServerStandIn server({.folder = folder_.path(), .privateAddress = hostAddress()});
  CastLaneRig rig;
  auto stores = std::make_unique<WindowStores>(rig);
  auto library = stores->makeLibrary(folder_.path());
  std::vector<player::screen::PlayerScreen*> players;
  auto window = std::make_unique<MediaWindow>(
      library, player::root::MediaScreenEnvironment{
                   .main = rig.actor, .clock = rig.clock, .probeClock = platform::Clock::monotonic(),
                   .cache = stores->cache, .events = stores->events,
                   .copyToPasteboard = [](const std::string&) {}, .openURL = [](const std::string&) {},
                   .preparePlayer = [&](player::screen::PlayerScreen& screen) {
                     screen.airPlay().setReceivers(&rig.routed.receivers());
                     players.push_back(&screen);
                   }},
      false);
  window->resize(1100, 720);
  window->show();
  const auto pump = [&](const std::function<bool()>& done) { return SheetCastLane::pump(rig, done); };
  auto& screen = window->screen();

  // Sign in on the window's sign-in page, at the server's private address.
  const std::string address = server.privateUrl("");
  screen.signInTo(address);
  player::root::SignInPage* page = screen.signInPage();
  ASSERT_NE(page, nullptr);
  ASSERT_TRUE(pump([&] { return page->flow().probe().has_value(); }));
  page->flow().setUser(std::string(fixture::userName));
  page->flow().setPassword(std::string(fixture::password));
  page->flow().signIn();
  ASSERT_TRUE(pump([&] { return stores->accounts.accounts().size() == 1 && screen.sidebar() != nullptr; }));
  const auto account = stores->accounts.accounts().front();
  EXPECT_EQ(account.server + "/", address.back() == '/' ? address : address + "/");

  // The first library's grid, the title's page, Play.
  const auto browser = library->browser(account);
  ASSERT_TRUE(pump([&] { return browser && !browser->views().empty(); }));
  screen.select(SidebarItem::libraryView(account.id(), browser->views().front()));
  QWidget* cell = nullptr;
  ASSERT_TRUE(pump([&] {
    for (QWidget* found : screen.detail()->findChildren<QWidget*>("posterCell"))
      if (auto* name = ui::find<QLabel>(*found, "name"); name && name->text() == "The Harbour") cell = found;
    return cell != nullptr;
  }));
  ui::click(*cell);
  player::browse::DetailPage* detail = nullptr;
  ASSERT_TRUE(pump([&] {
    auto* stack = dynamic_cast<player::browse::BrowserStack*>(screen.detail());
    detail = stack ? dynamic_cast<player::browse::DetailPage*>(stack->top()) : nullptr;
    return detail && detail->model().loaded() && ui::find<QAbstractButton>(detail->content(), "play");
  }));
  ui::click(*ui::find<QAbstractButton>(detail->content(), "play"));
  ASSERT_TRUE(pump([&] { return screen.playerScreen() != nullptr && rig.model->engine() != nullptr; }));
  ASSERT_TRUE(library->nowPlaying());
  player::screen::PlayerScreen& player = *screen.playerScreen();
  ASSERT_FALSE(players.empty());
  EXPECT_EQ(players.back(), &player);
  ASSERT_TRUE(rig.model->prepareVideoAirPlaySource()) << "the library set no server road";
  rig.engine().now = from;

  const auto found = search(rig);
  ASSERT_EQ(found.size(), 1u) << "gmediarender never answered the search";
  rig.routed.offer(found);

  // Cast: the bar's button, or the playback menu's compatibility entry; then Continue.
  server.clearRequests();
  if (compatibility) {
    bool offered = false;
    for (const auto& item : player.menuItems())
      if (item.title == "Cast \u2014 Compatibility\u2026" && item.enabled) {
        offered = true;
        item.action();
      }
    ASSERT_TRUE(offered);
  } else {
    ui::click(*ui::find<QToolButton>(player.transportBar(), "videoAirPlayButton"));
  }
  ui::settle();
  auto* proceed = ui::find<QPushButton>(player, "consentProceed");
  ASSERT_NE(proceed, nullptr);
  ui::click(*proceed);
  ASSERT_TRUE(pump([&] { return player.airPlay().airPlaySheet() != nullptr || rig.model->videoAirPlayError(); }));
  ASSERT_NE(player.airPlay().airPlaySheet(), nullptr) << rig.model->videoAirPlayError().value_or("");
  // The library's road: the server's playback info, then its transcoding URL, in the segment form
  // of the road.
  bool askedInfo = false;
  std::optional<std::string> container;
  for (const auto& request : server.requests()) {
    askedInfo = askedInfo || request.path == "/Items/" + std::string(fixture::film) + "/PlaybackInfo";
    // The server's transcoding URL names the path in its own case.
    if (request.path == "/videos/" + std::string(fixture::film) + "/master.m3u8" && !container)
      container = request.queryValue("SegmentContainer");
  }
  EXPECT_TRUE(askedInfo) << "the road never asked the server for the playback info";
  EXPECT_EQ(container, compatibility ? "ts" : "mp4");

  // gmediarender from the sheet's picker; paused, sought and back here with the sheet's controls.
  double renderer = 0;
  castFromTheSheet(rig, player, found[0], from, renderer);
  if (HasFatalFailure()) return;

  // The renderer's own log: the server's URI it was handed and the seek it took.
  std::ifstream log(folder_.path() / "gmediarender.log");
  const std::string logged((std::istreambuf_iterator<char>(log)), {});
  EXPECT_NE(logged.find("AVTransportURI: http://" + hostAddress() + ":"), std::string::npos) << logged;
  EXPECT_NE(logged.find("/videos/" + std::string(fixture::film) + "/master.m3u8"), std::string::npos) << logged;
  std::vector<double> sought;  // a seek's position is logged with its milliseconds
  const std::regex seekLine(R"(RelativeTimePosition: (\d+):(\d\d):(\d\d\.\d{3}))");
  for (auto it = std::sregex_iterator(logged.begin(), logged.end(), seekLine); it != std::sregex_iterator(); ++it)
    sought.push_back(std::stoi((*it)[1]) * 3600 + std::stoi((*it)[2]) * 60 + std::stod((*it)[3]));
  ASSERT_FALSE(sought.empty()) << "the renderer's log shows no seek:\n" << logged;
  // The last seek was made while playing: the renderer goes on from the keyframe at or before it (the
  // title's keyframes are 2 s apart) and plays on until the pause, for as long as the sheet took to
  // pause it (a second more for the renderer's once-a-second position).
  EXPECT_GE(renderer, sought.back() - 2.1);
  EXPECT_LE(renderer, sought.back() + playedAfterSeek_ + 1) << playedAfterSeek_ << " s from the seek to the pause";

  window.reset();
  library.reset();
  for (int round = 0; round < 20; ++round) rig.queue.runPending();
  stores.reset();
}

INSTANTIATE_TEST_SUITE_P(Roads, WindowRoadCastLane, ::testing::Combine(::testing::Bool(), ::testing::Values(0.0, 5.0)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param) ? "compatibility" : "ordinary") +
                                  (std::get<1>(info.param) == 0 ? "AtTheStart" : "MidTitle");
                         });

}  // namespace
}  // namespace tamsel::app::player_window

int main(int argc, char** argv) {
  tamsel::player::lane::enterLaneNamespace();  // before any thread exists
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
