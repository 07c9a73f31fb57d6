// The now-playing entry on the desktop's media controls, over the recording twin and the rig's
// manual clock: published at begin and every 2 s, the player's state in each publish, commands sent
// from another thread that reach the player only on the main queue, and an end that detaches the
// commands, clears the entry and stops the ticker.
#include <string_view>
#include <thread>

#include <gtest/gtest.h>

#include "platform/http/http_client.h"
#include "platform/net/http_server.h"
#include "platform/net/tests/io_thread.h"
#include "player/library/media_player_bridge.h"
#include "player/model/player_model.h"
#include "player/model/tests/model_rig.h"

namespace tamsel::player::testing {
namespace {

using namespace std::chrono_literals;
using platform::session::PlaybackStatus;
using platform::session::RecordingMediaPlayer;

struct BridgeRig : ModelRig {
  explicit BridgeRig(platform::HttpClient* http = nullptr) {
    open(fixtureSource("two-tracks.mp4"), 3, true);
    engine().report(PlaybackEngineState{.kind = PlaybackEngineState::Kind::playing});
    queue.runPending();
    bridge = MediaPlayerBridge::make(model, {.mainActor = &actor, .clock = &clock, .desktop = desktop, .http = http});
  }
  ~BridgeRig() {
    bridge->end();
    EXPECT_TRUE(until([&] { return !bridge->busy(); }));
  }
  void advance(std::chrono::milliseconds step) {
    clock.advance(step);
    queue.runPending();
  }
  // Sends a command as the bus thread would.
  void fromBus(const std::function<void(const platform::session::MediaPlayerCommands&)>& send) {
    std::thread bus([&] { send(desktop->commands()); });
    bus.join();
  }
  std::shared_ptr<RecordingMediaPlayer> desktop = std::make_shared<RecordingMediaPlayer>();
  std::shared_ptr<MediaPlayerBridge> bridge;
};

TEST(MediaPlayerBridge, PublishesAtBeginThenEveryTwoSecondsUntilTheEnd) {
  BridgeRig rig;
  rig.bridge->begin("Low Tide", "The Harbour", std::nullopt);
  ASSERT_EQ(rig.desktop->published.size(), 1U);
  const auto& first = rig.desktop->published[0];
  EXPECT_EQ(first.title, "Low Tide");
  EXPECT_EQ(first.artist, "The Harbour");
  EXPECT_EQ(first.durationSeconds, 10.0);
  EXPECT_EQ(first.status, PlaybackStatus::playing);
  EXPECT_EQ(first.rate, 1.0);
  EXPECT_FALSE(first.artwork);
  rig.queue.runPending();  // the ticker's first publish comes as soon as it runs
  EXPECT_EQ(rig.desktop->published.size(), 2U);
  rig.advance(1900ms);
  EXPECT_EQ(rig.desktop->published.size(), 2U);
  rig.engine().report(PlaybackEngineState{.kind = PlaybackEngineState::Kind::paused});
  rig.advance(100ms);
  ASSERT_EQ(rig.desktop->published.size(), 3U);
  EXPECT_EQ(rig.desktop->published[2].status, PlaybackStatus::paused);
  EXPECT_EQ(rig.desktop->published[2].rate, 0.0);

  // A second begin keeps the commands, replaces the title and restarts the ticker.
  rig.bridge->begin("Film", std::nullopt, std::nullopt);
  rig.queue.runPending();
  EXPECT_EQ(rig.desktop->published.back().title, "Film");
  EXPECT_FALSE(rig.desktop->published.back().artist);
  EXPECT_TRUE(static_cast<bool>(rig.desktop->commands().play));

  rig.bridge->end();
  EXPECT_EQ(rig.desktop->clears, 1);
  EXPECT_FALSE(static_cast<bool>(rig.desktop->commands().play));
  EXPECT_FALSE(static_cast<bool>(rig.desktop->commands().changePosition));
  ASSERT_TRUE(rig.until([&] { return !rig.bridge->busy(); }));
  const auto count = rig.desktop->published.size();
  rig.advance(5000ms);
  EXPECT_EQ(rig.desktop->published.size(), count);
}

TEST(MediaPlayerBridge, CommandsFromTheBusReachThePlayerOnTheMainQueue) {
  BridgeRig rig;
  rig.bridge->begin("Film", std::nullopt, std::nullopt);
  rig.queue.runPending();
  auto& engine = rig.engine();
  struct Case {
    const char* name;
    std::function<void(const platform::session::MediaPlayerCommands&)> send;
    double seekTo;
  };
  // Skips move 10 s from the player's time, clamped to the 10 s title.
  const std::vector<Case> cases{
      {"change position", [](const auto& commands) { commands.changePosition(2.5); }, 2.5},
      {"skip forward", [](const auto& commands) { commands.skip(true); }, 10.0},
      {"skip backward", [](const auto& commands) { commands.skip(false); }, 0.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto before = engine.seeks.size();
    rig.fromBus(c.send);
    EXPECT_EQ(engine.seeks.size(), before);  // nothing touched off the main thread
    rig.queue.runPending();
    ASSERT_EQ(engine.seeks.size(), before + 1);
    EXPECT_DOUBLE_EQ(engine.seeks.back().first, c.seekTo);
    EXPECT_FALSE(engine.seeks.back().second);  // the play state is left as it is
  }
  // Play while playing does nothing; pause and toggle pause and play again.
  const int pauses = engine.pauses;
  rig.fromBus([](const auto& commands) { commands.play(); });
  rig.queue.runPending();
  EXPECT_EQ(engine.pauses, pauses);
  rig.fromBus([](const auto& commands) { commands.pause(); });
  rig.queue.runPending();
  EXPECT_EQ(engine.pauses, pauses + 1);
  EXPECT_FALSE(rig.model->wantsPlaying());
  rig.fromBus([](const auto& commands) { commands.togglePlayPause(); });
  rig.queue.runPending();
  EXPECT_TRUE(rig.model->wantsPlaying());
}

// The artwork arrives from a loopback server and is published once more; a page that is not an
// image, a missing one and a title begun again before its artwork came leave the entry without one.
TEST(MediaPlayerBridge, PublishesTheDownloadedArtworkOnlyWhenItIsAnImage) {
  const std::string png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
  platform::net::testing::IoThread io;
  auto guard = std::make_shared<platform::PreTrustGuard>("artwork server", platform::PreTrustGuard::Limits{},
                                                         platform::Clock::monotonic(), nullptr);
  auto server = platform::net::HttpServer::start(
      io.io(),
      [&](const platform::net::HttpRequestHead& request) {
        if (request.target == "/art.png") return platform::net::HttpReply{.headers = {{"Content-Type", "image/png"}}, .body = png};
        if (request.target == "/page") return platform::net::HttpReply::text(200, "<html>poster</html>", "text/html");
        return platform::net::HttpReply::text(404, "");
      },
      guard);
  ASSERT_TRUE(server);
  const auto base = "http://127.0.0.1:" + std::to_string((*server)->localAddress().port());
  platform::ManualClock clock;
  platform::HttpClient http{clock};
  {
    BridgeRig rig(&http);
    rig.bridge->begin("Film", std::nullopt, base + "/art.png");
    ASSERT_TRUE(rig.until([&] { return rig.desktop->published.back().artwork != nullptr; }));
    EXPECT_EQ(std::string(rig.desktop->published.back().artwork->begin(), rig.desktop->published.back().artwork->end()),
              png);
    EXPECT_FALSE(rig.desktop->published.front().artwork);
    // A new title drops the old picture at once; a page that is not an image, or none, adds nothing.
    for (const auto* path : {"/page", "/missing"}) {
      SCOPED_TRACE(path);
      rig.bridge->begin("Other", std::nullopt, base + path);
      EXPECT_FALSE(rig.desktop->published.back().artwork);
      ASSERT_TRUE(rig.until([&] { return !rig.bridge->loadingArtwork(); }));
      rig.advance(std::chrono::milliseconds(2000));
      EXPECT_FALSE(rig.desktop->published.back().artwork);
    }
  }
  (*server)->stop();
}

TEST(MediaPlayerBridge, RecognisesImagesByTheirFirstBytes) {
  using namespace std::string_view_literals;
  const auto bytes = [](std::string_view text) { return std::vector<std::uint8_t>(text.begin(), text.end()); };
  EXPECT_TRUE(looksLikeImage(bytes("\x89PNG\r\n\x1a\n....")));
  EXPECT_TRUE(looksLikeImage(bytes("\xff\xd8\xff\xe0")));
  EXPECT_TRUE(looksLikeImage(bytes("GIF89a")));
  EXPECT_TRUE(looksLikeImage(bytes("RIFF\x10\0\0\0WEBPVP8 "sv)));
  EXPECT_FALSE(looksLikeImage(bytes("<html>not found</html>")));
  EXPECT_FALSE(looksLikeImage(bytes("RIFF\x10\0\0\0WAVE"sv)));
  EXPECT_FALSE(looksLikeImage({}));
}

}  // namespace
}  // namespace tamsel::player::testing
