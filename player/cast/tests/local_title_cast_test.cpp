// The local video service: a title repackaged and served on loopback (curl reads the routes, ffprobe
// the segments), the route table for both segment kinds, the inhibition held while serving and ended
// by the cleanup, cancellation during preparation, a machine without a LAN address (in a network
// namespace of its own), and H.264 and HEVC titles played whole by ffmpeg and the simulated receiver.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <regex>
#include <thread>

#include "platform/async/main_actor.h"
#include "platform/async/main_queue.h"
#include "platform/async/task.h"
#include "platform/cast/simulated_receiver.h"
#include "platform/os/clock.h"
#include "platform/session/idle_inhibitor.h"
#include "platform/testing/eventually.h"
#include "platform/testing/run_command.h"
#include "platform/testing/temp_folder.h"
#include "player/cast/local_title_cast.h"
#include "player/cast/tests/local_media_fixtures.h"
#include "player/cast/cast_session.h"

namespace tamsel::player {
namespace {

namespace async = platform::async;
using Failure = LocalAirPlayRepackagerFailure;
using Error = LocalVideoAirPlay::Error;
using namespace std::chrono_literals;

std::shared_ptr<FileByteSource> fileSource(const std::filesystem::path& file) {
  auto source = FileByteSource::open(file);
  EXPECT_TRUE(source);
  return std::make_shared<FileByteSource>(std::move(*source));
}

struct Road {
  platform::ManualClock clock;
  std::shared_ptr<platform::session::RecordingIdleInhibitor> inhibitor =
      std::make_shared<platform::session::RecordingIdleInhibitor>();
  LocalVideoAirPlay::Services services() { return {clock, inhibitor}; }
  std::expected<VideoAirPlayInput, Error> prepare(std::shared_ptr<ByteSource> source, bool loopback = true) {
    return async::detached(LocalVideoAirPlay::prepare(std::move(source), std::nullopt, loopback, services())).wait();
  }
};

struct Fetched {
  int status = 0;
  std::string contentType;
  std::vector<std::uint8_t> body;
};
// One GET by curl, the body kept in `scratch`.
Fetched fetch(const std::string& url, const std::filesystem::path& scratch) {
  const std::string command =
      "curl -s --max-time 30 -o '" + scratch.string() + "' -w '%{http_code} %{content_type}' '" + url + "' 2>/dev/null";
  Fetched fetched;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char line[256] = {};
    if (std::fgets(line, sizeof line, pipe) != nullptr) {
      std::string text(line);
      fetched.status = std::atoi(text.c_str());
      if (const auto space = text.find(' '); space != std::string::npos) fetched.contentType = text.substr(space + 1);
    }
    pclose(pipe);
  }
  if (std::filesystem::exists(scratch)) fetched.body = testing::readBytes(scratch);
  std::filesystem::remove(scratch);
  return fetched;
}

std::string below(const std::string& url, const std::string& name) {
  return url.substr(0, url.rfind('/') + 1) + name;
}

TEST(LocalVideoAirPlay, ServesTheTitleOnLoopbackWhileHoldingOffIdleSleepUntilTheCleanup) {
  platform::testing::TempFolder folder("local-video-airplay");
  const auto dir = folder.path();
  Road road;
  auto prepared = road.prepare(fileSource(testing::h264WithAac(dir, "title.mp4", 20)));
  ASSERT_TRUE(prepared) << LocalVideoAirPlay::description(prepared.error());
  const VideoAirPlayInput input = *prepared;
  EXPECT_EQ(input.delivery, VideoAirPlayInput::Delivery::localRepackage);
  EXPECT_TRUE(std::regex_match(input.url, std::regex("http://127\\.0\\.0\\.1:[0-9]+/[0-9A-Za-z]{64}/index\\.m3u8")))
      << input.url;
  EXPECT_EQ(road.inhibitor->reasons(), std::vector<std::string>{"Serving video to a cast receiver"});
  EXPECT_EQ(road.inhibitor->held(), 1);

  const auto scratch = dir / "fetched";
  const auto index = fetch(input.url, scratch);
  EXPECT_EQ(index.status, 200);
  EXPECT_EQ(index.contentType, "application/vnd.apple.mpegurl");
  const std::string playlist(index.body.begin(), index.body.end());
  EXPECT_TRUE(playlist.starts_with("#EXTM3U\n")) << playlist;
  EXPECT_NE(playlist.find("segment-3.ts"), std::string::npos) << playlist;

  const auto segment = fetch(below(input.url, "segment-3.ts"), scratch);
  EXPECT_EQ(segment.status, 200);
  EXPECT_EQ(segment.contentType, "video/mp2t");
  testing::writeBytes(dir / "segment-3.ts", segment.body);
  platform::testing::runCommand("ffmpeg -nostdin -loglevel error -xerror -i '" + (dir / "segment-3.ts").string() +
                                "' -f null -");
  // Names this road does not serve, the other extension and a segment past the end: 500, and
  // serving goes on.
  for (const char* name : {"segment-3.m4s", "init.mp4", "media.m3u8", "segment-4.ts", "subtitle-0.vtt"}) {
    EXPECT_EQ(fetch(below(input.url, name), scratch).status, 500) << name;
  }
  EXPECT_EQ(fetch(below(input.url, "segment-0.ts"), scratch).status, 200);

  ASSERT_TRUE(input.cleanup);
  async::detached(input.cleanup()).wait();
  EXPECT_EQ(road.inhibitor->held(), 0);
  EXPECT_EQ(fetch(input.url, scratch).status, 0);  // nobody listens
  async::detached(input.cleanup()).wait();  // harmless
  EXPECT_EQ(road.inhibitor->reasons().size(), 1u);
}

// Dropping the input without its cleanup stops everything too. (Inside a task of its own: a task's
// handle keeps a copy of the task's value, which would hold the input.)
TEST(LocalVideoAirPlay, DroppingTheInputStopsServing) {
  platform::testing::TempFolder folder("local-video-airplay-drop");
  Road road;
  auto source = fileSource(testing::h264WithAac(folder.path(), "title.mp4", 4));
  int heldWhileServing = -1;
  const std::string url = async::detached([&]() -> async::Async<std::string> {
                            auto prepared = co_await LocalVideoAirPlay::prepare(source, std::nullopt, true, road.services());
                            heldWhileServing = road.inhibitor->held();
                            co_return prepared ? prepared->url : "";
                          }).wait();
  ASSERT_FALSE(url.empty());
  EXPECT_EQ(heldWhileServing, 1);
  EXPECT_EQ(road.inhibitor->held(), 0);
  EXPECT_EQ(fetch(url, folder.path() / "fetched").status, 0);
}

// The route table on each segment kind, through the handler itself.
TEST(LocalVideoAirPlay, RoutesAnswerEachNameWithItsContentType) {
  platform::testing::TempFolder folder("local-video-airplay-routes");
  const auto dir = folder.path();
  struct Case {
    std::string name;
    std::optional<std::string> contentType;  // none: the handler fails
  };
  const std::vector<std::pair<std::filesystem::path, std::vector<Case>>> titles = {
      {testing::h264WithAac(dir, "h264.mp4", 20),
       {{"index.m3u8", "application/vnd.apple.mpegurl"},
        {"segment-3.ts", "video/mp2t"},
        {"segment-3.m4s", std::nullopt},
        {"media.m3u8", std::nullopt},
        {"init.mp4", std::nullopt},
        {"segment-03.ts", std::nullopt},
        {"Index.m3u8", std::nullopt}}},
      {testing::hevcTwoEpochsKnown(dir),
       {{"index.m3u8", "application/vnd.apple.mpegurl"},
        {"media.m3u8", "application/vnd.apple.mpegurl"},
        {"init.mp4", "video/mp4"},
        {"segment-1.m4s", "video/iso.segment"},
        {"segment-1.ts", std::nullopt},
        {"segment-3.m4s", std::nullopt}}},  // past the end: the repackager's own failure
  };
  for (const auto& [title, cases] : titles) {
    auto repackager = async::detached(LocalAirPlayRepackager::prepare(fileSource(title), std::nullopt)).wait();
    ASSERT_TRUE(repackager) << repackager.error().description();
    auto routes = LocalVideoAirPlay::routes(*repackager);
    for (const auto& [name, contentType] : cases) {
      const auto answer = async::detached(routes(name)).wait();
      EXPECT_EQ(answer.has_value(), contentType.has_value()) << title << " " << name;
      if (answer && contentType) {
        EXPECT_EQ(answer->contentType, *contentType) << name;
        EXPECT_FALSE(answer->data.empty()) << name;
      }
      if (!answer && name == "segment-3.m4s" && title.filename() != "h264.mp4") {
        EXPECT_EQ(answer.error(), Failure::of(Failure::Kind::invalidSegment).description());
      } else if (!answer) {
        EXPECT_EQ(answer.error(), "Could not prepare the local video for casting.") << name;
      }
    }
    const auto index = async::detached(routes("index.m3u8")).wait();
    EXPECT_EQ(std::string(index->data.begin(), index->data.end()), (*repackager)->playlist());
    (*repackager)->stop();
  }
}

// A source whose first read waits until the test lets it go, so that the task is cancelled while the
// repackager prepares.
class GatedSource final : public ByteSource {
 public:
  explicit GatedSource(std::shared_ptr<ByteSource> inner) : inner_(std::move(inner)) {}
  std::string name() const override { return inner_->name(); }
  std::optional<std::int64_t> size() const override { return inner_->size(); }
  std::expected<std::size_t, ByteSourceError> read(std::int64_t offset, std::span<std::byte> into) override {
    std::unique_lock lock(mutex_);
    entered_ = true;
    changed_.notify_all();
    changed_.wait(lock, [this] { return open_; });
    return inner_->read(offset, into);
  }
  void waitUntilEntered() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return entered_; });
  }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  // Holds the next read again.
  void shut() {
    std::lock_guard lock(mutex_);
    open_ = entered_ = false;
  }
  bool entered() {
    std::lock_guard lock(mutex_);
    return entered_;
  }

 private:
  std::shared_ptr<ByteSource> inner_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool entered_ = false, open_ = false;
};

TEST(LocalVideoAirPlay, CancellingThePreparationStopsTheRepackagerAndServesNothing) {
  platform::testing::TempFolder folder("local-video-airplay-cancel");
  const auto title = testing::h264WithAac(folder.path(), "title.mp4", 4);
  Road road;
  auto gated = std::make_shared<GatedSource>(fileSource(title));
  std::weak_ptr<GatedSource> released = gated;
  auto task = async::detached(LocalVideoAirPlay::prepare(gated, std::nullopt, true, road.services()));
  gated->waitUntilEntered();
  task.cancel();
  gated->open();
  gated.reset();
  const auto cancelled = task.wait();
  ASSERT_FALSE(cancelled);
  EXPECT_TRUE(std::holds_alternative<async::CancellationError>(cancelled.error()))
      << LocalVideoAirPlay::description(cancelled.error());
  EXPECT_TRUE(road.inhibitor->reasons().empty());
  // The repackager let go of the source.
  EXPECT_TRUE(platform::testing::eventually([&] { return released.expired(); }));

  // Cancelled before it begins: the source is never read.
  platform::MainQueue queue;
  async::MainActor main{queue};
  auto untouched = std::make_shared<GatedSource>(fileSource(title));
  auto early = async::spawn(main.executor(), LocalVideoAirPlay::prepare(untouched, std::nullopt, true, road.services()));
  early.cancel();
  while (!early.isFinished()) main.runPending();
  EXPECT_TRUE(std::holds_alternative<async::CancellationError>(early.wait().error()));
  EXPECT_FALSE(untouched->entered());
  EXPECT_TRUE(road.inhibitor->reasons().empty());
}

// The cleanup while a receiver's segment request is being produced: the request ends unanswered,
// the production as a cancellation, and the cleanup returns once the handler has ended.
TEST(LocalVideoAirPlay, CleanupDuringASegmentRequestEndsIt) {
  platform::testing::TempFolder folder("local-video-airplay-busy");
  Road road;
  auto gated = std::make_shared<GatedSource>(fileSource(testing::h264WithAac(folder.path(), "title.mp4", 20)));
  gated->open();
  auto prepared = road.prepare(gated);
  ASSERT_TRUE(prepared) << LocalVideoAirPlay::description(prepared.error());
  gated->shut();
  Fetched fetched;
  std::thread receiver([&] { fetched = fetch(below(prepared->url, "segment-2.ts"), folder.path() / "fetched"); });
  const bool producing = platform::testing::eventually([&] { return gated->entered(); });
  auto cleanup = async::detached(prepared->cleanup());
  // Stopped (the inhibition ends before the server waits for its handlers), then the read goes on.
  EXPECT_TRUE(platform::testing::eventually([&] { return road.inhibitor->held() == 0; }));
  gated->open();
  cleanup.wait();
  receiver.join();
  EXPECT_TRUE(producing);
  EXPECT_NE(fetched.status, 200);
}

// Without a qualifying LAN address (run again by itself in a network namespace of its own, where
// only a loopback interface exists), preparing fails as unavailable and the repackager stops.
TEST(LocalVideoAirPlay, WithoutALanAddressPreparingIsUnavailable) {
  if (std::getenv("TAMSEL_IN_EMPTY_NETWORK") == nullptr) {
    if (std::system("unshare -n true >/dev/null 2>&1") != 0) {
      GTEST_SKIP() << "no network namespace can be made here (needs root or user namespaces)";
    }
    const auto self = std::filesystem::read_symlink("/proc/self/exe");
    const std::string command = "unshare -n env TAMSEL_IN_EMPTY_NETWORK=1 '" + self.string() +
                                "' --gtest_filter=LocalVideoAirPlay.WithoutALanAddressPreparingIsUnavailable";
    platform::testing::TempFolder folder("local-video-airplay-namespace");
    const auto report = folder.path() / "report";
    EXPECT_EQ(std::system((command + " > '" + report.string() + "' 2>&1").c_str()), 0) << command;
    const auto text = testing::readBytes(report);
    EXPECT_NE(std::string(text.begin(), text.end()).find("[  PASSED  ] 1 test."), std::string::npos)
        << std::string(text.begin(), text.end());
    return;
  }
  ASSERT_FALSE(lanIPv4());
  platform::testing::TempFolder folder("local-video-airplay-no-lan");
  Road road;
  auto source = fileSource(testing::h264WithAac(folder.path(), "title.mp4", 4));
  std::weak_ptr<FileByteSource> released = source;
  const auto prepared = road.prepare(std::move(source), false);
  ASSERT_FALSE(prepared);
  ASSERT_TRUE(std::holds_alternative<LocalVideoAirPlay::Failure>(prepared.error()));
  EXPECT_EQ(LocalVideoAirPlay::description(prepared.error()), "Could not prepare the local video for casting.");
  EXPECT_TRUE(road.inhibitor->reasons().empty());
  EXPECT_TRUE(platform::testing::eventually([&] { return released.expired(); }));
}

// Served by the road: ffmpeg's HLS reader and the simulated receiver play each title to its end.
TEST(LocalVideoAirPlay, ServedTitlesPlayOnFfmpegAndTheSimulatedReceiver) {
  platform::testing::TempFolder folder("airplay-served");
  const auto dir = folder.path();
  const auto h264 = testing::h264WithAac(dir, "h264.mp4", 14);
  for (const auto& title : {h264, testing::hevcTwoEpochsKnown(dir)}) {
    SCOPED_TRACE(title.filename().string());
    platform::ManualClock serverClock;
    auto served = async::detached(LocalVideoAirPlay::prepare(fileSource(title), std::nullopt, true, {serverClock, nullptr}))
                      .wait();
    ASSERT_TRUE(served) << LocalVideoAirPlay::description(served.error());
    const std::string url = served->url;
    // Not -xerror: each segment is a muxer of its own, so ffmpeg's joined transport stream sees its
    // continuity counters restart at every segment (a receiver reads each segment on its own).
    platform::testing::runCommand("ffmpeg -nostdin -loglevel error -i '" + url + "' -c copy -f null -");

    platform::ManualClock clock;
    platform::MainQueue mainQueue;
    async::MainActor main{mainQueue};
    platform::cast::SimulatedReceiver receiver{clock};
    auto session = VideoAirPlaySession::make(receiver, main, clock, 20s);
    auto steps = [&](const std::function<bool()>& done, platform::Clock::Duration step) {
      for (int i = 0; i < 4000 && !done(); ++i) {
        receiver.settle();
        if (main.runPending() == 0) clock.advance(step);
      }
      return done();
    };
    // FFmpeg 5.1's HLS reader cannot seek into fragmented MP4 segments ("partial file"): the HEVC
    // title starts from its beginning.
    const double at = title == h264 ? 7 : 0;
    auto prepared = async::spawn(main.executor(), session->prepare({.url = url, .at = at}));
    ASSERT_TRUE(steps([&] { return prepared.isFinished(); }, 20ms));
    ASSERT_TRUE(prepared.wait()) << receiver.failure().value_or("") << " "
                                 << (session->failure() ? VideoAirPlaySession::caseName(*session->failure()) : "");
    EXPECT_NEAR(*receiver.firstFrameTime(), at, 1e-3);
    session->activate();
    ASSERT_TRUE(steps([&] { return receiver.ended() || receiver.failure().has_value(); }, 250ms));
    EXPECT_FALSE(receiver.failure());
    EXPECT_NEAR(receiver.position(), title == h264 ? 13.9 : 7.9, 1e-3);
    session->stop();
    main.runPending();
    receiver.settle();
    main.runPending();
    async::detached(served->cleanup()).wait();
  }
}

}  // namespace
}  // namespace tamsel::player
