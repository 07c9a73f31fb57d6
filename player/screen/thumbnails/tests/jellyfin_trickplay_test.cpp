// Trickplay stills from the media server stand-in: sheets made by ffmpeg from a 1250-second clip with
// "fps=1/10,scale=320:-1,tile=10x10" (two sheets, 125 stills), each requested tile compared by PSNR
// with ffmpeg's own frame at its time (the independent reference) and closer to it than to its
// neighbours' frames; the requests as the stand-in recorded them (one per sheet, the token, the
// media source, an id that cannot change the path); a failed sheet fetched again; the nearest
// stand-in cell; stop; the resolution choice and sheet arithmetic as tables; and local stills of the
// server's stream, cached by its URL.
#include "player/screen/thumbnails/jellyfin_trickplay.h"
#include "player/screen/thumbnails/local_thumbnails.h"

#include <cmath>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "platform/async/task.h"
#include "platform/http/http_client.h"
#include "platform/testing/run_command.h"
#include "platform/testing/temp_folder.h"
#include "player/screen/thumbnails/tests/still_reference.h"
#include "platform/ui/testing/view_test_kit.h"
#include "player/client/jellyfin_coding.h"
#include "player/playback/block_disk_cache.h"
#include "player/playback/http_byte_source.h"
#include "player/testing/media_server_stand_in.h"
#include "player/tests/player_test_support.h"

namespace tamsel::player::screen {
namespace {

using player::testing::Fault;
using player::testing::MediaServerStandIn;
namespace fixture = player::testing::fixture;
namespace async = platform::async;

constexpr std::string_view token = "trickplaytoken01";

using player::testing::run;

JellyfinTrickplayInfo info(std::int64_t tiles, std::int64_t interval, std::optional<std::int64_t> width = {},
                           std::optional<std::int64_t> count = {}, std::optional<std::int64_t> height = {}) {
  return {.width = width, .height = height, .tileWidth = tiles, .tileHeight = tiles, .thumbnailCount = count,
          .interval = interval};
}

JellyfinItem itemWith(std::map<std::string, std::map<std::string, JellyfinTrickplayInfo>> trickplay,
                      std::string id = std::string(fixture::film)) {
  JellyfinItem item;
  item.id = std::move(id);
  item.trickplay = std::move(trickplay);
  return item;
}

class JellyfinTrickplayTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = new platform::testing::TempFolder("trickplay");
    const auto& dir = folder_->path();
    const std::string ff = "ffmpeg -hide_banner -loglevel error -nostdin -y ";
    // The stand-in's own media, with this clip's sheets beside its small ones.
    MediaServerStandIn::makeMedia(MediaServerStandIn::defaultMedia());
    platform::testing::runCommand("cp -r " + MediaServerStandIn::defaultMedia().string() + " " + (dir / "media").string());
    // A picture that changes every 10 s (one still's span), so "the frame at its time" is one frame
    // whichever moment of the span the fps filter keeps for its cell.
    platform::testing::runCommand(ff + "-f lavfi -i testsrc2=s=320x180:r=0.1:d=1250 -vf gblur=sigma=4,fps=1 -c:v libx264 "
                                       "-preset ultrafast -g 10 -bf 0 -pix_fmt yuv420p " + clip().string());
    std::filesystem::create_directories(dir / "media" / "trickplay" / "320");
    platform::testing::runCommand(ff + "-i " + clip().string() + " -vf fps=1/10,scale=320:-1,tile=10x10 -q:v 2 " +
                                  "-start_number 0 " + (dir / "media" / "trickplay" / "320" / "%d.jpg").string());
    // The film describes them (and a wider resolution the server has no sheets for).
    platform::testing::runCommand(
        "jq '(.items[] | select(.Id == \"filmharbour\") | .Trickplay) = {\"srcharbour\": {"
        "\"320\": {\"Width\": 320, \"Height\": 180, \"TileWidth\": 10, \"TileHeight\": 10, \"ThumbnailCount\": 125, "
        "\"Interval\": 10000}, \"640\": {\"Width\": 640, \"TileWidth\": 10, \"TileHeight\": 10, \"Interval\": 10000}}}' " +
        MediaServerStandIn::defaultLibrary().string() + " > " + (dir / "library.json").string());
    server_ = new MediaServerStandIn({.folder = dir, .library = dir / "library.json", .media = dir / "media"});
    server_->addToken(token, fixture::userId);
  }
  static void TearDownTestSuite() {
    delete server_;
    delete folder_;
  }
  JellyfinTrickplayTest() { platform::ui::testing::app(); }
  void SetUp() override { server_->clearRequests(); }

  static std::filesystem::path clip() { return folder_->path() / "clip.mp4"; }
  JellyfinSession session() {
    JellyfinClient client(server_->baseUrl(), {"Tamsel", "Test Desk", "device-0001", "9.9"}, JellyfinURLSession{&http_, {}, {}});
    return client.resume(std::string(fixture::userId), std::string(token));
  }
  // The film's record as the server sends it, with its trickplay description.
  JellyfinItem film() {
    auto body = run(session().client.raw("GET", "/Items/" + std::string(fixture::film),
                                         {{"userId", std::string(fixture::userId)}, {"fields", "Trickplay,MediaSources"}},
                                         std::nullopt, std::string(token)));
    EXPECT_TRUE(body);
    auto item = JellyfinCoding::decode<JellyfinItem>(std::span<const std::uint8_t>(*body));
    EXPECT_TRUE(item);
    return *item;
  }
  std::shared_ptr<JellyfinTrickplay> trickplay() {
    auto made = JellyfinTrickplay::make(session(), film(), std::string(fixture::filmSource), 480);
    EXPECT_TRUE(made);
    server_->clearRequests();
    return made;
  }
  // ffmpeg's frame at `seconds` (whole seconds), RGB24 at 320 × 180.
  static std::vector<std::uint8_t> reference(double seconds) {
    return stills::ffmpegFrame(clip(), seconds, folder_->path() / ("frame-" + std::to_string(seconds) + ".rgb"));
  }
  static double psnr(const ThumbnailImage& still, const std::vector<std::uint8_t>& rgb) { return stills::psnr(still, rgb); }

  std::vector<player::testing::RecordedRequest> sheetRequests() const {
    std::vector<player::testing::RecordedRequest> sheets;
    for (auto& request : server_->requests())
      if (request.path.find("/Trickplay/") != std::string::npos) sheets.push_back(request);
    return sheets;
  }

  inline static platform::testing::TempFolder* folder_ = nullptr;
  inline static MediaServerStandIn* server_ = nullptr;
  platform::ManualClock clock_;
  platform::HttpClient http_{clock_};
};

TEST_F(JellyfinTrickplayTest, EachTileIsTheFrameAtItsTime) {
  auto source = trickplay();
  EXPECT_EQ(source->interval(), 10);
  EXPECT_EQ(source->layout().info.width, 320);  // 640 is wider than 480
  for (const double seconds : {0.0, 14.0, 233.0, 995.0, 1000.0, 1238.0}) {
    const auto still = run(source->thumbnail(seconds));
    ASSERT_TRUE(still) << seconds;
    ASSERT_EQ(still->width, 320);
    ASSERT_EQ(still->height, 180);
    const double own = psnr(*still, reference(seconds));
    EXPECT_GT(own, 28) << seconds;
    for (const double other : {seconds - 10, seconds + 10}) {
      if (other >= 0 && other < 1250) {
        EXPECT_GT(own, psnr(*still, reference(other)) + 3) << seconds << " vs " << other;
      }
    }
  }
  EXPECT_EQ(run(source->thumbnail(1250)), std::nullopt);  // still 125: past the thumbnail count

  const auto sheets = sheetRequests();  // each sheet fetched once, with the token and the source
  ASSERT_EQ(sheets.size(), 2U);
  EXPECT_EQ(sheets[0].path, "/Videos/filmharbour/Trickplay/320/0.jpg");
  EXPECT_EQ(sheets[1].path, "/Videos/filmharbour/Trickplay/320/1.jpg");
  for (const auto& sheet : sheets) {
    EXPECT_EQ(sheet.method, "GET");
    EXPECT_EQ(sheet.queryValue("mediaSourceId"), fixture::filmSource);
    EXPECT_NE(sheet.header("Authorization").value_or("").find(token), std::string::npos);
  }
}

TEST_F(JellyfinTrickplayTest, NearestCutsTheClosestFetchedSheet) {
  auto source = trickplay();
  EXPECT_EQ(source->nearest(500), std::nullopt);  // nothing fetched yet
  ASSERT_TRUE(run(source->thumbnail(5)));  // sheet 0 only
  const auto last = run(source->thumbnail(995));
  EXPECT_EQ(source->nearest(1100), last);  // sheet 1 wanted: sheet 0's last cell
  EXPECT_EQ(source->nearest(14), run(source->thumbnail(14)));
  EXPECT_EQ(sheetRequests().size(), 1U);  // nearest never fetches
  ASSERT_TRUE(run(source->thumbnail(1005)));
  EXPECT_EQ(source->nearest(995), last);  // its own sheet again
}

TEST_F(JellyfinTrickplayTest, AFailedSheetIsFetchedAgainAndAStoppedSourceFetchesNothing) {
  auto source = trickplay();
  server_->setFault(Fault::statusAnswer("/Videos/*/Trickplay/*", 503).once());
  EXPECT_EQ(run(source->thumbnail(30)), std::nullopt);
  EXPECT_TRUE(run(source->thumbnail(30)));
  EXPECT_EQ(sheetRequests().size(), 2U);
  source->stop();
  EXPECT_EQ(run(source->thumbnail(40)), std::nullopt);  // held, but stopped
  EXPECT_EQ(run(source->thumbnail(1100)), std::nullopt);
  EXPECT_EQ(sheetRequests().size(), 2U);
  EXPECT_TRUE(source->nearest(40));  // what it holds still shows
}

// Ids from the server go into the request as one path segment and a query value: whatever they hold,
// the path keeps its shape (the stand-in finds no such item and answers 404: no still).
TEST_F(JellyfinTrickplayTest, IdsCannotChangeThePath) {
  auto item = itemWith({{"a&mediaSourceId=b", {{"320", info(10, 10000, 320)}}}}, "../../Users/useralice?x=#");
  auto source = JellyfinTrickplay::make(session(), item, std::string("a&mediaSourceId=b"), 480);
  ASSERT_TRUE(source);
  EXPECT_EQ(run(source->thumbnail(0)), std::nullopt);
  const auto sheets = sheetRequests();
  ASSERT_EQ(sheets.size(), 1U);
  EXPECT_EQ(sheets[0].path, "/Videos/..%2F..%2FUsers%2Fuseralice%3Fx%3D%23/Trickplay/320/0.jpg");
  EXPECT_EQ(sheets[0].query, (player::testing::NamedValues{{"mediaSourceId", "a&mediaSourceId=b"}}));
}

// Without trickplay the local source decodes the server's stream: the same still as from the file
// itself, read on the thumbnails' account, its PNG kept in the folder of the stream's URL and size.
TEST_F(JellyfinTrickplayTest, LocalStillsOfTheServersStreamAreCachedByItsURL) {
  const std::string url = server_->url("/Videos/filmharbour/stream") + "?api_key=" + std::string(token);
  auto opened = HTTPByteSource::openBlocking({.url = url, .client = &http_, .clock = &clock_});
  ASSERT_TRUE(opened);
  const std::shared_ptr<HTTPByteSource> stream = *opened;
  const auto root = folder_->path() / "local";
  auto overHTTP = LocalThumbnails::make(stream, 0, {.clock = &clock_, .root = root});
  const auto still = run(overHTTP->thumbnail(10));
  ASSERT_TRUE(still);
  EXPECT_EQ(still->width, 320);
  EXPECT_GT(stream->cacheStats().readers[ByteReader::thumbnails].fetchedBytes, 0);
  EXPECT_EQ(overHTTP->directory(), root / (BlockDiskCache::key(url, *stream->size()) + "-0-w2"));
  EXPECT_TRUE(std::filesystem::exists(*overHTTP->directory() / "1.png"));
  overHTTP->stop();
  const std::weak_ptr<LocalThumbnails> gone = overHTTP;
  overHTTP.reset();
  for (int i = 0; i < 3000 && !gone.expired(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(gone.expired());  // the worker has let go of the stream before the HTTP client goes

  auto file = FileByteSource::open(folder_->path() / "media" / "title.mp4");
  ASSERT_TRUE(file);
  const auto local = LocalThumbnails::probe(std::make_shared<FileByteSource>(std::move(*file)), 0, 10, 320);
  ASSERT_TRUE(local && *local);
  EXPECT_EQ(**local, *still);
}

TEST(TrickplayLayout, TheResolutionChosen) {
  const auto width = [](const JellyfinItem& item, std::optional<std::string> source, std::int64_t max) {
    auto layout = TrickplayLayout::choose(item, source, max);
    return layout ? std::optional<std::int64_t>(*layout->info.width) : std::nullopt;
  };
  EXPECT_EQ(width(itemWith({{"s", {{"320", info(10, 10000)}, {"640", info(10, 10000)}}}}), "s", 480), 320);
  EXPECT_EQ(width(itemWith({{"s", {{"640", info(10, 10000)}, {"1280", info(10, 10000)}}}}), "s", 480), 640);
  // Another source's entry, then the first entry; keys that are no width (a sign included) and
  // incomplete ones skipped.
  const auto two = itemWith({{"a", {{"160", info(5, 1000)}}}, {"b", {{"480", info(5, 1000)}}}});
  EXPECT_EQ(width(two, "b", 480), 480);
  EXPECT_EQ(width(two, "missing", 480), 160);
  EXPECT_EQ(width(two, std::nullopt, 480), 160);
  EXPECT_EQ(width(itemWith({{"s", {{"wide", info(10, 10000)}, {"3x0", info(10, 10000)}, {"+400", info(10, 10000)},
                                   {"200", info(0, 10000)},
                                   {"240", info(10, 0)}, {"300", info(10, 10000, 288)}}}}),
                  "s", 480),
            288);  // the description's own width wins over its key
  EXPECT_EQ(width(itemWith({{"s", {{"wide", info(10, 10000)}}}}), "s", 480), std::nullopt);
  EXPECT_EQ(width(itemWith({}), "s", 480), std::nullopt);
  EXPECT_EQ(width(JellyfinItem{}, "s", 480), std::nullopt);
  // An item without an id names no sheet ("/Videos//Trickplay/..." is another path).
  EXPECT_EQ(width(itemWith({{"s", {{"320", info(10, 10000)}}}}, ""), "s", 480), std::nullopt);
}

TEST(TrickplayLayout, SheetArithmetic) {
  const auto layout = *TrickplayLayout::choose(itemWith({{"s", {{"320", info(10, 10000, 320, 50)}}}}), "s", 480);
  EXPECT_EQ(layout.stillIndex(1234), 123);
  EXPECT_EQ(layout.stillIndex(-3), 0);
  EXPECT_EQ(layout.stillIndex(NAN), 0);
  EXPECT_EQ(layout.cell(123), std::nullopt);  // past the 50 stills
  EXPECT_EQ(layout.cell(49), (SheetCell{0, 49, 4, 9}));
  EXPECT_EQ(layout.cell(50), std::nullopt);
  const auto open = *TrickplayLayout::choose(itemWith({{"s", {{"320", info(10, 10000, 320, {}, 170)}}}}), "s", 480);
  EXPECT_EQ(open.cell(123), (SheetCell{1, 23, 2, 3}));
  EXPECT_EQ(open.crop(*open.cell(123), 3200, 1800), (SheetRect{960, 340, 320, 170}));  // no taller than 170
  EXPECT_EQ(open.crop(*open.cell(123), 9, 1800), std::nullopt);
  EXPECT_EQ(open.standInCell(250, 0), 99);  // an earlier sheet: its last cell
  EXPECT_EQ(open.standInCell(50, 3), 0);  // a later one: its first
  EXPECT_EQ(open.standInCell(250, 2), 50);
  EXPECT_EQ(open.sheetPath("abc", 7), "/Videos/abc/Trickplay/320/7.jpg");
  EXPECT_EQ(TrickplayLayout::sheetQuery(std::nullopt), JellyfinQuery{});
}

}  // namespace
}  // namespace tamsel::player::screen
