// Continue-watching tiles against the media server stand-in: a card decoded from the title's stream
// and then read from disk, the stopped frame replacing the card, ids that are not plain names kept
// out of the file system, the delete that spares another item's cards, the bar trim, the render's
// size rule and the decode gate's order.
#include "player/browse/continue_watching_tiles.h"

#include <fstream>

#include <gtest/gtest.h>

#include "platform/async/main_actor.h"
#include "platform/async/main_queue.h"
#include "platform/async/task.h"
#include "platform/testing/temp_folder.h"
#include "platform/ui/testing/view_test_kit.h"
#include "player/testing/media_server_stand_in.h"
#include "player/tests/player_test_support.h"

namespace tamsel::player::browse {
namespace {

using player::testing::MediaServerStandIn;
namespace fixture = player::testing::fixture;
namespace async = platform::async;

using player::testing::run;

QImage picture(int width, int height, int barRows) {
  QImage image(width, height, QImage::Format_RGB32);
  image.fill(QColor(200, 120, 60));
  for (int y = 0; y < height; ++y)
    if (y < barRows || y >= height - barRows)
      for (int x = 0; x < width; ++x) image.setPixel(x, y, qRgb(0, 0, 0));
  return image;
}

class ContinueWatchingTilesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = new platform::testing::TempFolder("tiles");
    server_ = new MediaServerStandIn({.folder = folder_->path()});
    server_->addToken("tilestoken0001", fixture::userId);
  }
  static void TearDownTestSuite() {
    delete server_;
    delete folder_;
  }
  ContinueWatchingTilesTest() { platform::ui::testing::app(); }
  void SetUp() override { server_->clearRequests(); }
  void TearDown() override { cache_.waitUntilIdle(); }

  JellyfinSessionCalls session() {
    JellyfinClient client(server_->baseUrl(), {"Tamsel", "Test Desk", "device-0001", "9.9"}, JellyfinURLSession{&http_, {}, {}});
    return JellyfinSessionCalls(client.resume(std::string(fixture::userId), "tilestoken0001"), cache_);
  }
  static JellyfinItem item(std::string id, std::int64_t seconds) {
    JellyfinItem item;
    item.id = std::move(id);
    item.name = "The Harbour";
    item.userData = JellyfinUserData{.playbackPositionTicks = seconds * 10'000'000};
    return item;
  }
  std::filesystem::path cards() const { return root_.path() / "cache" / "cards"; }

  inline static platform::testing::TempFolder* folder_ = nullptr;
  inline static MediaServerStandIn* server_ = nullptr;
  platform::testing::TempFolder root_{"tiles-root"};
  platform::ManualClock clock_;
  platform::HttpClient http_{clock_};
  platform::MainQueue queue_;
  JellyfinCacheEvents events_{queue_};
  JellyfinCache cache_{{.enabled = false}, clock_, events_};
  ArtworkCache artwork_{{.directory = root_.path() / "artwork"}};
  int upscaled_ = 0;
  ContinueWatchingTiles tiles_{root_.path() / "cache", QSizeF(480.7, 270.2),
                               [this](const QImage& image, int width) -> std::optional<QImage> {
                                 ++upscaled_;
                                 EXPECT_EQ(width, 1920);
                                 return image;
                               },
                               {.http = &http_, .clock = &clock_, .artwork = &artwork_}};
};

TEST_F(ContinueWatchingTilesTest, ACardIsDecodedOnceThenReadAndTheStoppedFrameReplacesIt) {
  const auto first = run(tiles_.card(item(std::string(fixture::film), 4), session()));
  ASSERT_TRUE(first);
  EXPECT_EQ(first->size(), QSize(480, 270));  // fractions dropped
  EXPECT_EQ(upscaled_, 1);  // the 640-wide frame went to the upscaler
  EXPECT_TRUE(std::filesystem::exists(cards() / "filmharbour-4.jpg"));
  EXPECT_FALSE(server_->requests().empty());
  server_->clearRequests();
  ASSERT_TRUE(run(tiles_.card(item(std::string(fixture::film), 4), session())));  // from disk: no network
  EXPECT_TRUE(server_->requests().empty());

  // Another item's cards, one whose id begins with "filmharbour-".
  for (const char* name : {"filmharbour-0.jpg", "filmharbour-extra-3.jpg", "filmnorth-7.jpg"})
    std::ofstream(cards() / name) << "x";
  // A bright red stopped frame with bars: the next card shows it, without decoding.
  QImage stopped = picture(1920, 1080, 140);
  for (int y = 140; y < 940; ++y)
    for (int x = 0; x < 1920; ++x) stopped.setPixel(x, y, qRgb(230, 20, 20));
  tiles_.saveStopped(item(std::string(fixture::film), 4), stopped).wait();
  EXPECT_FALSE(std::filesystem::exists(cards() / "filmharbour-4.jpg"));
  EXPECT_FALSE(std::filesystem::exists(cards() / "filmharbour-0.jpg"));
  EXPECT_TRUE(std::filesystem::exists(cards() / "filmharbour-extra-3.jpg"));
  EXPECT_TRUE(std::filesystem::exists(cards() / "filmnorth-7.jpg"));
  const auto saved = ContinueWatchingArt::load(root_.path() / "cache" / "frames" / "filmharbour.jpg");
  ASSERT_TRUE(saved);
  EXPECT_NEAR(saved->height(), 800, 16);  // bars trimmed
  server_->clearRequests();
  const auto replaced = run(tiles_.card(item(std::string(fixture::film), 5), session()));
  ASSERT_TRUE(replaced);
  const QColor top = replaced->pixelColor(240, 20);  // above the darkening
  EXPECT_GT(top.red(), 180);
  EXPECT_LT(top.green(), 60);
  for (const auto& request : server_->requests()) EXPECT_EQ(request.path.find("/Videos/"), std::string::npos);
  EXPECT_TRUE(std::filesystem::exists(cards() / "filmharbour-5.jpg"));
}

TEST_F(ContinueWatchingTilesTest, IdsThatAreNotPlainNamesWriteNothing) {
  for (const char* id : {"../x", "a/b", "..", "", "é"}) EXPECT_FALSE(ContinueWatchingTiles::plainName(id)) << id;
  EXPECT_TRUE(ContinueWatchingTiles::plainName("Abc-12_z"));
  tiles_.saveStopped(item("../x", 0), picture(640, 360, 0)).wait();
  tiles_.saveStopped(item("../../escape", 0), picture(640, 360, 0)).wait();
  EXPECT_FALSE(tiles_.cardFile(item("../x", 3)));
  std::size_t files = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root_.path())) files += entry.is_regular_file();
  EXPECT_EQ(files, 0u);
  EXPECT_FALSE(std::filesystem::exists(root_.path() / "x.jpg"));
  EXPECT_FALSE(std::filesystem::exists(root_.path().parent_path() / "escape.jpg"));
}

TEST_F(ContinueWatchingTilesTest, BarsRenderSizeAndTheGate) {
  const QImage framed = picture(1600, 900, 120);
  const QImage trimmed = ContinueWatchingArt::withoutBars(framed);
  EXPECT_EQ(trimmed.width(), 1600);
  EXPECT_EQ(trimmed.height(), 640);  // 12 dark probe rows of 90: 13 cut at each end, 10 pixels each
  const QImage dark = picture(1600, 900, 450);  // every row dark: the top third has no lit row
  EXPECT_EQ(ContinueWatchingArt::withoutBars(dark).size(), dark.size());
  const QImage plain = picture(1600, 900, 0);
  EXPECT_EQ(ContinueWatchingArt::withoutBars(plain).size(), plain.size());
  EXPECT_FALSE(ContinueWatchingArt::renderCard(plain, std::nullopt, "T", QSize(0, 0)));
  const auto titled = ContinueWatchingArt::renderCard(plain, std::nullopt, "Atlas", QSize(640, 360));
  ASSERT_TRUE(titled);
  EXPECT_EQ(titled->size(), QSize(640, 360));
  titled->save(QString::fromStdString((root_.path() / "card.png").string()));

  DecodeGate gate;
  platform::async::MainActor main(queue_);
  std::vector<int> order;
  auto holder = [&](int n) -> async::Async<void> {
    co_await gate.acquire();
    order.push_back(n);
  };
  for (int n = 0; n < 3; ++n) async::spawn(main.executor(), holder(n));
  queue_.runPending();
  EXPECT_EQ(order, (std::vector<int>{0, 1}));
  EXPECT_EQ(gate.active(), 2);
  EXPECT_EQ(gate.waiting(), 1u);
  gate.release();  // the slot passes to the waiter
  queue_.runPending();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(gate.active(), 2);
  gate.release();
  gate.release();
  EXPECT_EQ(gate.active(), 0);
}

}  // namespace
}  // namespace tamsel::player::browse
