// The routed player against a loopback UPnP renderer (fake_renderer.py, written independently from
// the UPnP AV documents): the search with its sender check, the hand-over of the playing item at
// its position, the transport that follows, and the failures that end a hand-off.
#include <gtest/gtest.h>

#include "platform/async/main_actor.h"
#include "platform/async/main_queue.h"
#include "platform/async/task.h"
#include "platform/cast/cast_player_memory.h"
#include "platform/cast/routed_cast_player.h"
#include "platform/cast/upnp_transport.h"
#include "platform/testing/build_paths.h"
#include "platform/testing/child_process.h"

namespace tamsel::platform::cast {
namespace {

namespace async = platform::async;
using namespace std::chrono_literals;

constexpr std::string_view servedTitle = "http://127.0.0.1:8123/0123abcd/index.m3u8";

class RoutedCastPlayerTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // The hand-over's Stop goes out and its task ends before the client and the queue go.
    player_.clearItem();
    EXPECT_TRUE(main_.runUntil([&] { return player_.settled(); }, 20s));
    if (renderer_.pid > 0) testing::stopProgram(renderer_);
  }

  // Starts the fake renderer with `options` and searches for it; the renderers found.
  std::vector<FoundRenderer> startRenderer(std::vector<std::string> options = {}) {
    std::vector<std::string> argv{"python3", testing::sourcePath("platform/cast/tests/fake_renderer.py")};
    argv.insert(argv.end(), options.begin(), options.end());
    renderer_ = testing::startProgram(testing::tiedToThisProcess(argv));
    std::istringstream ready(testing::readLine(renderer_));
    std::string word;
    int httpPort = 0, ssdpPort = 0;
    ready >> word >> httpPort >> ssdpPort;
    EXPECT_EQ(word, "ready");
    SsdpSearch search{.target = net::SocketAddress::loopbackV4(static_cast<std::uint16_t>(ssdpPort)), .window = 400ms};
    auto task = async::spawn(main_.executor(), searchRenderers(http_, clock_, search));
    EXPECT_TRUE(main_.runUntil([&] { return task.isFinished(); }, 20s));
    return task.wait();
  }

  // The renderer's next action line that begins with `prefix`, running the main actor meanwhile;
  // the lines skipped on the way are kept for `skipped`.
  std::string expectAction(std::string_view prefix) {
    const auto until = std::chrono::steady_clock::now() + 15s;
    while (std::chrono::steady_clock::now() < until) {
      main_.runPending();
      const auto line = testing::readLineWithin(renderer_.output, 20ms);
      if (!line) {
        if (line.error() == testing::NoLine::ended) break;
        continue;
      }
      if (line->starts_with(prefix)) return *line;
      skipped_.push_back(*line);
    }
    ADD_FAILURE() << "the renderer never took \"" << prefix << "\"";
    return {};
  }

  bool runUntil(const std::function<bool()>& done) { return main_.runUntil(done, 15s); }

  // The item as the session leaves it on the player: attached, playing here at `at`.
  void playHere(double at) {
    player_.createAsset(std::string(servedTitle));
    player_.attachItem();
    player_.playImmediately(1);
    local_.mediaTime = at;
  }

  MainQueue queue_;
  async::MainActor main_{queue_};
  Clock& clock_ = Clock::monotonic();
  HttpClient http_{clock_};
  MemoryCastPlayer local_;
  RoutedCastPlayer player_{local_, http_, main_, clock_, RoutedCastPlayer::Timing{.poll = 50ms, .vanishedAfter = 600ms}};
  testing::RunningProgram renderer_;
  std::vector<std::string> skipped_;
};

TEST_F(RoutedCastPlayerTest, SearchFindsTheRendererAndIgnoresAnAnswerNamingAnotherHost) {
  const auto found = startRenderer({"--impostor", "--name", "Kitchen <TV>"});
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].description.friendlyName, "Kitchen <TV>");
  EXPECT_EQ(found[0].description.avTransport.control.path, "/upnp/control/AVTransport");
  ASSERT_TRUE(found[0].description.renderingControl);
  EXPECT_EQ(found[0].localAddress, "127.0.0.1");

  player_.offer(found);
  player_.offer(found);  // the same renderer again is one entry
  EXPECT_EQ(player_.receivers().offered(), std::vector<std::string>{"Kitchen <TV>"});
  auto twice = found;
  twice.push_back(found[0]);
  twice[1].description.udn = "uuid:other";
  player_.offer(twice);
  EXPECT_EQ(player_.receivers().offered(), (std::vector<std::string>{"Kitchen <TV>", "Kitchen <TV> (127.0.0.1)"}));
}

TEST_F(RoutedCastPlayerTest, ChoosingARendererHandsThePlayingItemOverAndTheTransportFollows) {
  const auto found = startRenderer();
  ASSERT_EQ(found.size(), 1u);
  playHere(12.5);
  player_.offer(found);
  EXPECT_FALSE(player_.isExternalPlaybackActive());
  ASSERT_TRUE(player_.receivers().choose("Fake Renderer"));

  EXPECT_EQ(expectAction("action SetAVTransportURI"), "action SetAVTransportURI CurrentURI=" + std::string(servedTitle));
  EXPECT_EQ(expectAction("action Play"), "action Play Speed=1");
  EXPECT_EQ(expectAction("action Seek"), "action Seek Target=0:00:12.500 Unit=REL_TIME");
  EXPECT_EQ(local_.pauses, 1u);  // the title no longer plays here
  EXPECT_EQ(player_.boundReceiver(), "Fake Renderer");
  EXPECT_TRUE(runUntil([&] {
    return player_.isExternalPlaybackActive() && player_.timeControlStatus() == CastTimeControl::playing &&
           player_.currentTime() > 12.5;
  }));

  player_.pause();
  EXPECT_EQ(expectAction("action Pause"), "action Pause");
  EXPECT_TRUE(player_.isPaused());
  auto seeking = async::spawn(main_.executor(), player_.seek(30));
  EXPECT_EQ(expectAction("action Seek"), "action Seek Target=0:00:30.000 Unit=REL_TIME");
  EXPECT_TRUE(runUntil([&] { return seeking.isFinished() && player_.currentTime() == 30; }));
  EXPECT_EQ(local_.seeks, std::vector<double>{30});  // the preview follows

  player_.setVolume(0.5f);
  EXPECT_EQ(expectAction("action SetVolume"), "action SetVolume Channel=Master DesiredVolume=50");
  player_.playImmediately(1);
  EXPECT_EQ(expectAction("action Play"), "action Play Speed=1");
  EXPECT_TRUE(runUntil([&] { return player_.currentTime() > 30; }));

  player_.clearItem();
  EXPECT_EQ(expectAction("action Stop"), "action Stop");
  EXPECT_FALSE(player_.isExternalPlaybackActive());
  EXPECT_FALSE(player_.boundReceiver());
}

// A renderer that answers the hand-over's seek but plays on from its start: the next poll finds it
// behind the target, and the seek goes again.
TEST_F(RoutedCastPlayerTest, ASeekTheRendererLostIsSentAgain) {
  const auto found = startRenderer({"--loses-first-seek"});
  ASSERT_EQ(found.size(), 1u);
  playHere(12.5);
  player_.offer(found);
  ASSERT_TRUE(player_.receivers().choose("Fake Renderer"));
  EXPECT_EQ(expectAction("action Play"), "action Play Speed=1");
  EXPECT_EQ(expectAction("action Seek"), "action Seek Target=0:00:12.500 Unit=REL_TIME");
  EXPECT_EQ(expectAction("action Seek"), "action Seek Target=0:00:12.500 Unit=REL_TIME");
  EXPECT_TRUE(runUntil([&] {
    return player_.timeControlStatus() == CastTimeControl::playing && player_.currentTime() > 12.5 &&
           player_.currentTime() < 16;
  }));
}

TEST_F(RoutedCastPlayerTest, ARendererChosenBeforeTheItemTakesItAtAttachAndPlaysFromTheSeek) {
  const auto found = startRenderer();
  player_.offer(found);
  ASSERT_TRUE(player_.receivers().choose("Fake Renderer"));
  player_.createAsset(std::string(servedTitle));
  player_.attachItem();  // as a session prepares: paused, then an exact seek, then play
  EXPECT_EQ(expectAction("action SetAVTransportURI"), "action SetAVTransportURI CurrentURI=" + std::string(servedTitle));
  auto seeking = async::spawn(main_.executor(), player_.seek(40));
  EXPECT_TRUE(runUntil([&] { return seeking.isFinished(); }));
  EXPECT_EQ(player_.timeControlStatus(), CastTimeControl::paused);
  EXPECT_EQ(player_.currentTime(), 40);
  player_.playImmediately(1);
  EXPECT_EQ(expectAction("action Play"), "action Play Speed=1");
  EXPECT_EQ(expectAction("action Seek"), "action Seek Target=0:00:40.000 Unit=REL_TIME");
  for (const std::string& line : skipped_) EXPECT_FALSE(line.starts_with("action Seek")) << line;
}

TEST_F(RoutedCastPlayerTest, PlayAndPauseAtTheRendererItselfAreFollowedAndAnUnplayableSpeedFallsBackToOne) {
  const auto found = startRenderer({"--one-speed"});
  playHere(0);
  player_.offer(found);
  ASSERT_TRUE(player_.receivers().choose("Fake Renderer"));
  expectAction("action Play");
  ASSERT_TRUE(runUntil([&] { return player_.timeControlStatus() == CastTimeControl::playing; }));

  // The renderer's own remote: a second controller of the same renderer.
  UpnpTransport remote(http_, found[0].description);
  auto pausing = async::spawn(main_.executor(), remote.pause());
  EXPECT_EQ(expectAction("action Pause"), "action Pause");
  EXPECT_TRUE(runUntil([&] { return pausing.isFinished() && player_.isPaused(); }));
  EXPECT_EQ(player_.timeControlStatus(), CastTimeControl::paused);
  auto playing = async::spawn(main_.executor(), remote.play(1));
  expectAction("action Play");
  EXPECT_TRUE(runUntil([&] { return playing.isFinished() && !player_.isPaused(); }));

  player_.playImmediately(1.5f);
  EXPECT_EQ(expectAction("action Play"), "action Play Speed=1.5");
  EXPECT_EQ(expectAction("action Play"), "action Play Speed=1");
  EXPECT_TRUE(runUntil([&] { return player_.timeControlStatus() == CastTimeControl::playing; }));
  EXPECT_NE(player_.itemStatus(), CastItemStatus::failed);
}

TEST_F(RoutedCastPlayerTest, ARefusedHandOverFailsTheItem) {
  const auto found = startRenderer({"--fault", "SetAVTransportURI=714"});
  playHere(3);
  player_.offer(found);
  ASSERT_TRUE(player_.receivers().choose("Fake Renderer"));
  expectAction("action SetAVTransportURI");
  EXPECT_TRUE(runUntil([&] { return player_.itemStatus() == CastItemStatus::failed; }));
  EXPECT_FALSE(player_.isExternalPlaybackActive());
}

TEST_F(RoutedCastPlayerTest, ARendererThatVanishesFailsTheItem) {
  const auto found = startRenderer();
  playHere(0);
  player_.offer(found);
  ASSERT_TRUE(player_.receivers().choose("Fake Renderer"));
  expectAction("action Play");
  ASSERT_TRUE(runUntil([&] { return player_.timeControlStatus() == CastTimeControl::playing; }));
  testing::stopProgram(renderer_);
  renderer_ = {};
  EXPECT_TRUE(runUntil([&] { return player_.itemStatus() == CastItemStatus::failed; }));
  EXPECT_FALSE(player_.isExternalPlaybackActive());
}

TEST_F(RoutedCastPlayerTest, ARendererThatPlaysToItsEndEndsTheItem) {
  const auto found = startRenderer({"--ends-after", "1"});
  std::atomic<int> ends = 0;
  const auto token = player_.observeItemEnd([&] { ++ends; });
  playHere(0);
  player_.offer(found);
  ASSERT_TRUE(player_.receivers().choose("Fake Renderer"));
  EXPECT_TRUE(runUntil([&] { return ends == 1; }));
  EXPECT_TRUE(player_.isPaused());
  EXPECT_NE(player_.itemStatus(), CastItemStatus::failed);
}

// A renderer that drops the title at its end (as gmediarender does): the item ends, the receiver
// state says finished, and a play gives the title again and plays it from its start, with no failure.
TEST_F(RoutedCastPlayerTest, ATitlePlayedToItsEndIsFinishedAndPlaysAgainFromItsStart) {
  const auto found = startRenderer({"--ends-after", "1", "--forgets-at-end"});
  std::atomic<int> ends = 0;
  const auto token = player_.observeItemEnd([&] { ++ends; });
  playHere(0);
  player_.offer(found);
  ASSERT_TRUE(player_.receivers().choose("Fake Renderer"));
  EXPECT_TRUE(runUntil([&] { return ends == 1; }));
  EXPECT_EQ(player_.receiverState(), (CastReceiverState{.receiver = "Fake Renderer", .finished = true}));
  EXPECT_TRUE(player_.isExternalPlaybackActive());
  player_.playImmediately(1);
  EXPECT_EQ(expectAction("action SetAVTransportURI"), "action SetAVTransportURI CurrentURI=" + std::string(servedTitle));
  EXPECT_EQ(expectAction("action Play"), "action Play Speed=1");
  EXPECT_TRUE(runUntil([&] { return player_.timeControlStatus() == CastTimeControl::playing; }));
  EXPECT_FALSE(player_.receiverState().finished);
  EXPECT_LT(player_.currentTime(), 1);
  EXPECT_NE(player_.itemStatus(), CastItemStatus::failed);
  EXPECT_TRUE(runUntil([&] { return ends == 2; }));  // and to its end again
}

// A renderer that answers every seek and stays where it is: a user's seek goes twice, then the
// renderer's own position stands and the receiver state names the seek it did not take; playing or
// paused alike.
TEST_F(RoutedCastPlayerTest, ASeekTheRendererIgnoresIsSentOnceMoreThenItsPositionStands) {
  const auto found = startRenderer({"--ignores-seeks"});
  playHere(0);
  player_.offer(found);
  ASSERT_TRUE(player_.receivers().choose("Fake Renderer"));
  ASSERT_TRUE(runUntil([&] { return player_.timeControlStatus() == CastTimeControl::playing; }));
  for (const bool paused : {false, true}) {
    if (paused) {
      player_.pause();
      expectAction("action Pause");
    }
    const double target = player_.currentTime() + 40;
    auto seeking = async::spawn(main_.executor(), player_.seek(target));
    const std::string sent = "action Seek Target=" + formatUpnpTime(target) + " Unit=REL_TIME";
    EXPECT_EQ(expectAction("action Seek"), sent) << paused;
    EXPECT_EQ(expectAction("action Seek"), sent) << paused;
    EXPECT_TRUE(runUntil([&] { return player_.receiverState().unmovedSeek == target; })) << paused;
    EXPECT_LT(player_.currentTime(), target - 30) << paused;  // where the renderer is
  }
  player_.playImmediately(1);
  auto seeking = async::spawn(main_.executor(), player_.seek(2));
  EXPECT_EQ(player_.receiverState().unmovedSeek, std::nullopt);  // a new seek clears it
}

TEST(AddressForRenderer, GivesThisMachinesTitlesOnTheRenderersSide) {
  EXPECT_EQ(addressForRenderer("http://127.0.0.1:8123/cap/index.m3u8", "10.79.0.1"), "http://10.79.0.1:8123/cap/index.m3u8");
  EXPECT_EQ(addressForRenderer("http://localhost/cap/index.m3u8", "10.79.0.1"), "http://10.79.0.1/cap/index.m3u8");
  for (const std::string kept : {"https://media.example:8920/videos/1/master.m3u8?api_key=x", "http://192.0.2.44:8096/a.m3u8",
                                 "http://user@127.0.0.1/a.m3u8", "not an address"}) {
    EXPECT_EQ(addressForRenderer(kept, "10.79.0.1"), kept);
  }
}

}  // namespace
}  // namespace tamsel::platform::cast
