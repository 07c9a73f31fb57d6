// The engine playing fixture titles into memory renderers on a clock the test moves: to the end,
// pause, speed and seeks, seeks that pile up while one runs, a read failure and the re-seek that
// recovers, the renderers' events, a server title through ranged HTTP, and nothing after stop().
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>

#include "platform/http/http_client.h"
#include "platform/testing/temp_folder.h"
#include "player/playback/http_byte_source.h"
#include "player/playback/playback_engine.h"
#include "player/playback/program_renderers.h"
#include "platform/audio_output/null_audio_output.h"
#include "player/playback/tests/fixture_media.h"
#include "player/playback/tests/memory_renderers.h"
#include "player/testing/media_server_stand_in.h"

namespace tamsel::player {
namespace {

using testing::fileSource;
using testing::fixtureMedia;
using namespace std::chrono_literals;
using Kind = PlaybackEngineState::Kind;


// A file whose reads past an offset fail until told otherwise.
class FailingSource final : public ByteSource {
 public:
  explicit FailingSource(std::shared_ptr<ByteSource> inner) : inner_(std::move(inner)) {}
  std::string name() const override { return inner_->name(); }
  std::optional<std::int64_t> size() const override { return inner_->size(); }
  std::expected<std::size_t, ByteSourceError> read(std::int64_t offset, std::span<std::byte> into) override {
    if (offset + static_cast<std::int64_t>(into.size()) > failFrom) return std::unexpected(ByteSourceError{EIO, name()});
    return inner_->read(offset, into);
  }
  std::atomic<std::int64_t> failFrom = std::numeric_limits<std::int64_t>::max();

 private:
  std::shared_ptr<ByteSource> inner_;
};

// Every line the engine sends to the event hook, while the rig lives.
struct EventLines {
  EventLines() {
    PlaybackEvents::setSink([this](std::string_view line) {
      std::lock_guard lock(mutex);
      lines.emplace_back(line);
    });
  }
  ~EventLines() { PlaybackEvents::setSink(nullptr); }
  bool contains(const std::string& line) const {
    std::lock_guard lock(mutex);
    return std::ranges::find(lines, line) != lines.end();
  }
  mutable std::mutex mutex;
  std::vector<std::string> lines;
};

struct EngineRig {
  void open(std::shared_ptr<ByteSource> source, std::optional<int> audioStream = std::nullopt,
            const std::optional<RememberedTrack>& choice = std::nullopt) {
    auto prepared = PlaybackEngine::prepare(std::move(source), audioStream, choice);
    ASSERT_TRUE(prepared) << description(prepared.error());
    std::shared_ptr<VideoRenderer> shows = shower ? std::shared_ptr<VideoRenderer>(shower) : video;
    std::shared_ptr<AudioRenderer> sounds = sounder ? std::shared_ptr<AudioRenderer>(sounder) : audio;
    auto made = PlaybackEngine::make(std::move(*prepared), {synchronizer, shows, sounds, &mainQueue}, TimePitch::timeDomain);
    ASSERT_TRUE(made) << description(made.error());
    engine = std::move(*made);
    engine->observeState([this](const PlaybackEngineState& state) { states.push_back(state); });
  }
  // Runs the main queue until `done` holds; false after 60 s of real time (a hang, not a timing).
  template <class Done>
  bool until(Done done) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (true) {
      mainQueue.runPending();
      if (done()) return true;
      if (std::chrono::steady_clock::now() > deadline) return false;
      mainQueue.waitForWork(5ms);
    }
  }
  bool untilState(Kind kind) {
    return until([&] { return !states.empty() && states.back().kind == kind; });
  }
  // Settled in `state` at generation `generation`: the seek performed and its preroll over.
  bool settled(int generation, Kind kind) {
    return until([&] {
      const auto snapshot = engine->snapshot();
      return snapshot.demux.generation == generation && !snapshot.clock.prerolling && !states.empty() &&
             states.back().kind == kind;
    });
  }
  bool streamsEnded() {
    return until([&] {
      const auto clock = engine->snapshot().clock;
      return (clock.videoEnded || !engine->videoStream()) && (clock.audioEnded || !engine->audioStream());
    });
  }
  // Moves the host clock in steps of 0.1 s, running the main queue after each.
  void play(double seconds) {
    for (int i = 0; i < std::lround(seconds * 10); ++i) {
      host.advance(100ms);
      mainQueue.runPending();
    }
  }
  std::vector<Kind> kinds() const {
    std::vector<Kind> kinds;
    for (const auto& state : states) kinds.push_back(state.kind);
    return kinds;
  }

  EventLines events;
  platform::ManualClock host;
  std::shared_ptr<platform::RenderSynchronizer> synchronizer = std::make_shared<platform::RenderSynchronizer>(host);
  platform::MainQueue mainQueue;
  platform::NullAudioOutput output{host};
  std::shared_ptr<testing::MemoryVideoRenderer> video = std::make_shared<testing::MemoryVideoRenderer>();
  std::shared_ptr<testing::MemoryAudioRenderer> audio = std::make_shared<testing::MemoryAudioRenderer>();
  std::shared_ptr<QueuedVideoRenderer> shower;    // when set, the engine shows its pictures through it
  std::shared_ptr<OutputAudioRenderer> sounder;   // when set, the engine plays its sound through it
  std::vector<PlaybackEngineState> states;  // main queue
  std::unique_ptr<PlaybackEngine> engine;   // first to go: it waits for its thread and tasks
};

int frameCount(const testing::MemoryVideoRenderer& renderer) {
  return renderer.read([](const std::vector<Sample>& samples) { return static_cast<int>(samples.size()); });
}
int pcmFrames(const testing::MemoryAudioRenderer& renderer) {
  return renderer.read([](const std::vector<Sample>& samples) {
    int frames = 0;
    for (const Sample& sample : samples) frames += std::get<PCMBuffer>(sample.ready).frames;
    return frames;
  });
}

TEST(PlaybackEngine, PlaysALocalTitleToTheEnd) {
  EngineRig rig;
  ASSERT_NO_FATAL_FAILURE(rig.open(fileSource("movie.mkv")));
  auto& engine = *rig.engine;
  EXPECT_EQ(engine.videoStream(), 0);
  EXPECT_EQ(engine.audioStream(), 1);  // the default track
  EXPECT_EQ(engine.videoPath(), "decoded h264");
  EXPECT_NEAR(*engine.frameDuration(), 0.04, 1e-12);
  EXPECT_NEAR(engine.displaySize()->width, 320 * 4.0 / 3.0, 1e-9);
  EXPECT_EQ(engine.displaySize()->height, 180);
  EXPECT_EQ(rig.audio->timePitch(), TimePitch::timeDomain);
  std::vector<double> ticks;
  const auto observer = engine.observeTime(0.1, [&](double t) { ticks.push_back(t); });

  engine.start(0, true);
  ASSERT_TRUE(rig.untilState(Kind::playing));
  ASSERT_TRUE(rig.streamsEnded());
  EXPECT_EQ(engine.bufferedThrough(), engine.duration());
  rig.play(*engine.duration() + 0.5);

  // The clock starts out buffering, so the first seek's buffering is no change.
  EXPECT_EQ(rig.kinds(), (std::vector{Kind::playing, Kind::ended}));
  ASSERT_FALSE(ticks.empty());
  EXPECT_TRUE(std::ranges::is_sorted(ticks));
  EXPECT_GE(ticks.back(), *engine.duration() - PlaybackEngine::endTolerance);
  EXPECT_FALSE(engine.isPlaying());
  const auto probed = testing::ffprobe(fixtureMedia("movie.mkv").string(),
                                       {"-select_streams", "v:0", "-count_frames", "-show_entries", "stream=nb_read_frames"});
  EXPECT_EQ(frameCount(*rig.video), std::stoi(probed["streams"][0]["nb_read_frames"].get<std::string>()));
  EXPECT_EQ(pcmFrames(*rig.audio), 4 * 48000);
  EXPECT_NEAR(engine.pictureSize()->width, 320 * 4.0 / 3.0, 1e-9);
  const auto still = engine.displayedFrame(1920);  // the last frame, in its shown shape
  ASSERT_TRUE(still);
  EXPECT_EQ(still->width, 427);
  EXPECT_EQ(still->height, 180);

  // play() once ended runs again, and the next tick reports the end again: the end flags stand.
  engine.play();
  ASSERT_TRUE(rig.untilState(Kind::playing));
  rig.play(0.1);
  EXPECT_EQ(rig.states.back().kind, Kind::ended);
  engine.removeTimeObserver(observer);
  const auto seen = ticks.size();
  rig.play(0.5);
  EXPECT_EQ(ticks.size(), seen);
}

TEST(PlaybackEngine, TheShownPictureFollowsTheClockWithinOneFrame) {
  std::atomic<int> shown = 0;  // outlives the rig, whose renderer counts into it
  EngineRig rig;
  rig.shower = QueuedVideoRenderer::make(rig.synchronizer, rig.host, [&](const VideoFrame&) { ++shown; });
  ASSERT_NO_FATAL_FAILURE(rig.open(fileSource("movie.mkv")));
  auto& engine = *rig.engine;
  engine.start(0.5, true);
  ASSERT_TRUE(rig.settled(1, Kind::playing));
  const double frame = *engine.frameDuration();
  while (engine.currentTime() < 3.9) {
    rig.host.advance(10ms);
    // The feed refills the renderer in real time: let it, so that only the clock decides what shows.
    ASSERT_TRUE(rig.until([&] { return rig.shower->queued() == QueuedVideoRenderer::capacity || rig.engine->snapshot().clock.videoEnded; }));
    const double pts = rig.shower->displayedFrame()->pts->seconds();
    ASSERT_LE(std::fabs(engine.currentTime() - pts), frame) << engine.currentTime();
  }
  EXPECT_GE(shown, 80);  // 0.5 s to 3.9 s at 25 frames/s, every one shown
}

// Both renderers of the program on the null output: the sound's played position masters the clock,
// and the picture on screen stays within one frame of the sound heard, through a seek and a change
// of speed, to the end.
TEST(PlaybackEngine, PlaysThroughTheOutputWithSoundAndPictureTogether) {
  EngineRig rig;
  const Renderers made = makeRenderers(rig.output, rig.host, nullptr, rig.mainQueue);  // the program's set
  rig.synchronizer = made.synchronizer;
  rig.shower = std::static_pointer_cast<QueuedVideoRenderer>(made.video);
  rig.sounder = std::static_pointer_cast<OutputAudioRenderer>(made.audio);
  ASSERT_NO_FATAL_FAILURE(rig.open(fileSource("movie.mkv")));
  auto& engine = *rig.engine;
  engine.observeTime(0.1, [](double) {});
  engine.setVolume(0.8f);
  engine.start(0, true);
  ASSERT_TRUE(rig.settled(1, Kind::playing));
  const double frame = *engine.frameDuration();
  const auto step = [&] {
    rig.host.advance(10ms);
    // The feeds refill the renderers in real time: let them, so that only the clock decides.
    return rig.until([&] {
      const auto clock = rig.engine->snapshot().clock;
      return (rig.shower->queued() == QueuedVideoRenderer::capacity || clock.videoEnded) &&
             (!rig.sounder->isReadyForMoreMediaData() || clock.audioEnded);
    });
  };
  int checked = 0;
  bool sought = false;
  while (rig.states.back().kind != Kind::ended && engine.currentTime() < 20) {
    ASSERT_TRUE(step());
    rig.mainQueue.runPending();
    if (!sought && engine.currentTime() > 1.5) {
      engine.seek(2.5);
      sought = true;
      ASSERT_TRUE(rig.settled(2, Kind::playing));
      engine.setSpeed(1.5f);  // on through the time-pitch
      continue;
    }
    const auto heard = rig.sounder->playedTime();
    const auto shown = rig.shower->displayedFrame();
    if (!heard || !shown || rig.engine->snapshot().clock.prerolling) continue;
    ASSERT_LE(std::fabs(*heard - shown->pts->seconds()), frame) << *heard;
    ++checked;
  }
  EXPECT_EQ(rig.states.back().kind, Kind::ended);
  EXPECT_GT(checked, 200);
  const auto played = rig.output.played();
  ASSERT_EQ(played.size(), 1u);
  EXPECT_EQ(played[0].channelMap.size(), 6u);  // 5.1
  EXPECT_EQ(played[0].volume, 0.8f);
  EXPECT_GE(played[0].flushes, 1);
}

TEST(PlaybackEngine, PausesChangesSpeedAndSeeksKeepingTheIntent) {
  EngineRig rig;
  ASSERT_NO_FATAL_FAILURE(rig.open(fileSource("movie.mkv")));
  auto& engine = *rig.engine;
  engine.start(0, false);
  ASSERT_TRUE(rig.settled(1, Kind::paused));
  EXPECT_FALSE(engine.isPlaying());
  EXPECT_FALSE(engine.wantsPlaying());

  engine.play();
  ASSERT_TRUE(rig.untilState(Kind::playing));
  engine.setSpeed(2);
  rig.play(1);
  EXPECT_NEAR(engine.currentTime(), 2.0, 1e-9);
  engine.pause();
  ASSERT_TRUE(rig.untilState(Kind::paused));
  rig.play(1);
  EXPECT_NEAR(engine.currentTime(), 2.0, 1e-9);

  engine.seek(1);  // no intent: stays paused
  ASSERT_TRUE(rig.settled(2, Kind::paused));
  EXPECT_DOUBLE_EQ(engine.currentTime(), 1.0);
  engine.seek(2.5, true);
  ASSERT_TRUE(rig.settled(3, Kind::playing));
  rig.play(0.5);
  EXPECT_NEAR(engine.currentTime(), 3.5, 1e-9);  // at the speed chosen before
  EXPECT_EQ(rig.kinds(), (std::vector{Kind::paused, Kind::playing, Kind::paused, Kind::buffering,
                                      Kind::paused, Kind::buffering, Kind::playing}));
  EXPECT_TRUE(rig.events.contains("ENGINE seek to 1.00 s"));
  EXPECT_TRUE(rig.events.contains("ENGINE seek to 2.50 s, playing"));

  // External playback: the local clock pauses, play() does nothing, a seek that wants to play stays paused.
  engine.suspendForExternalPlayback();
  ASSERT_TRUE(rig.untilState(Kind::paused));
  engine.play();
  engine.seek(3, true);
  ASSERT_TRUE(rig.settled(4, Kind::paused));
  engine.endExternalPlaybackSuspension();
  engine.play();
  ASSERT_TRUE(rig.untilState(Kind::playing));
}

// Casting returned while paused: the suspension ends and the engine is sought, paused, to where the
// receiver was; the picture on screen is the one at that position, not the one left when casting began.
// A cast that played to the end returns to the title's end, which shows the last picture.
TEST(PlaybackEngine, APausedSeekAfterExternalPlaybackShowsThePictureAtTheReturnedPosition) {
  for (const bool program : {false, true}) {  // the picture alone, then the program's renderers on the null output
    SCOPED_TRACE(program ? "the program's renderers" : "the picture alone");
    EngineRig rig;
    if (program) {
      const Renderers made = makeRenderers(rig.output, rig.host, nullptr, rig.mainQueue);
      rig.synchronizer = made.synchronizer;
      rig.shower = std::static_pointer_cast<QueuedVideoRenderer>(made.video);
      rig.sounder = std::static_pointer_cast<OutputAudioRenderer>(made.audio);
    } else {
      rig.shower = QueuedVideoRenderer::make(rig.synchronizer, rig.host, [](const VideoFrame&) {});
    }
    ASSERT_NO_FATAL_FAILURE(rig.open(fileSource("movie.mkv")));
    auto& engine = *rig.engine;
    engine.start(1, true);
    ASSERT_TRUE(rig.settled(1, Kind::playing));
    engine.suspendForExternalPlayback();
    ASSERT_TRUE(rig.untilState(Kind::paused));
    const double frame = *engine.frameDuration();
    ASSERT_TRUE(rig.until([&] { return rig.shower->displayedFrame().has_value(); }));
    EXPECT_LT(rig.shower->displayedFrame()->pts->seconds(), 2.0);
    engine.endExternalPlaybackSuspension();
    engine.seek(3.4, false);  // as the model returns it: where the receiver was, paused
    ASSERT_TRUE(rig.settled(2, Kind::paused));
    ASSERT_TRUE(rig.until([&] { return std::fabs(rig.shower->displayedFrame()->pts->seconds() - 3.4) <= frame; }))
        << rig.shower->displayedFrame()->pts->seconds();
    EXPECT_FALSE(engine.isPlaying());
    engine.seek(*engine.duration(), false);
    const double last = 0.023 + 99 * 0.04;  // movie.mkv's video: 100 pictures from 0.023 s, 40 ms apart
    ASSERT_TRUE(rig.until([&] { return rig.shower->displayedFrame()->pts->seconds() > last - frame / 2; }))
        << rig.shower->displayedFrame()->pts->seconds();
    EXPECT_NEAR(rig.shower->displayedFrame()->pts->seconds(), last, 1e-6);
    EXPECT_FALSE(engine.isPlaying());
  }
}

TEST(PlaybackEngine, StartPositionsAreClamped) {
  const struct {
    double position;
    double target;  // < 0: the duration
  } cases[] = {{-5, 0}, {1e9, -1}, {std::nan(""), 0}, {1.5, 1.5}};
  for (const auto& c : cases) {
    EngineRig rig;
    ASSERT_NO_FATAL_FAILURE(rig.open(fileSource("movie.mkv")));
    rig.engine->start(c.position, false);
    ASSERT_TRUE(rig.settled(1, Kind::paused)) << c.position;
    const double expected = c.target < 0 ? *rig.engine->duration() : c.target;
    EXPECT_NEAR(rig.engine->currentTime(), expected, 1.0 / PlaybackEngine::timeScale) << c.position;
    rig.engine->start(0, true);  // a second start does nothing
    rig.play(0.2);
    EXPECT_EQ(rig.engine->snapshot().demux.generation, 1);
  }
}

TEST(PlaybackEngine, OnlyTheNewestOfTheSeeksWaitingBehindOneIsPerformed) {
  EngineRig rig;
  ASSERT_NO_FATAL_FAILURE(rig.open(fileSource("movie.mkv")));
  auto& engine = *rig.engine;
  engine.start(0, true);
  ASSERT_TRUE(rig.settled(1, Kind::playing));

  rig.video->holdFlushes();
  engine.seek(1);
  rig.video->waitForFlush();  // the seek to 1 s is being performed
  engine.seek(2);
  engine.seek(3);
  engine.seek(3.5);
  rig.video->release();
  ASSERT_TRUE(rig.settled(3, Kind::playing));
  rig.play(0.3);
  EXPECT_EQ(engine.snapshot().demux.generation, 3);  // 1 s, then 3.5 s only
  EXPECT_NEAR(engine.snapshot().clock.target, 3.5, 1e-9);
  ASSERT_TRUE(rig.streamsEnded());
  // Nothing of the older generations reached the renderers after the last flush.
  rig.video->read([](const std::vector<Sample>& samples) {
    EXPECT_FALSE(samples.empty());
    for (const Sample& sample : samples) EXPECT_GE(std::get<VideoFrame>(sample.ready).pts->seconds(), 3.5 - 1e-9);
  });
  rig.audio->read([](const std::vector<Sample>& samples) {
    for (const Sample& sample : samples) EXPECT_GE(std::get<PCMBuffer>(sample.ready).pts->seconds(), 3.5 - 1e-9);
  });
}

TEST(PlaybackEngine, AReadFailureFailsTheTitleUntilASeekRecovers) {
  EngineRig rig;
  auto file = fileSource("movie.mkv");
  auto source = std::make_shared<FailingSource>(file);
  ASSERT_NO_FATAL_FAILURE(rig.open(source));
  auto& engine = *rig.engine;
  engine.observeTime(0.1, [](double) {});
  source->failFrom = *file->size() / 2;
  engine.start(0, false);
  ASSERT_TRUE(rig.untilState(Kind::failed));
  EXPECT_TRUE(rig.states.back().failure.starts_with("read movie.mkv: ")) << rig.states.back().failure;
  EXPECT_TRUE(rig.events.contains("ENGINE failed: " + rig.states.back().failure));
  EXPECT_TRUE(rig.until([&] { return rig.engine->snapshot().demux.ended; }));  // then ends, as at the end of the title

  engine.play();  // recorded only: the failure stands
  rig.play(0.5);
  EXPECT_EQ(rig.states.back().kind, Kind::failed);
  EXPECT_FALSE(engine.isPlaying());
  EXPECT_TRUE(engine.wantsPlaying());

  source->failFrom = std::numeric_limits<std::int64_t>::max();
  engine.seek(engine.currentTime());
  ASSERT_TRUE(rig.settled(2, Kind::playing)) << rig.states.back().failure << engine.diagnostics();
  ASSERT_TRUE(rig.streamsEnded());
  rig.play(*engine.duration() + 0.5);
  EXPECT_EQ(rig.states.back().kind, Kind::ended);
}

TEST(PlaybackEngine, RendererEventsReSeekToTheShownTimeKeepingTheIntent) {
  EngineRig rig;
  ASSERT_NO_FATAL_FAILURE(rig.open(fileSource("movie.mkv")));
  auto& engine = *rig.engine;
  engine.start(0, true);
  ASSERT_TRUE(rig.settled(1, Kind::playing));
  rig.play(1.2);
  rig.host.advance(34ms);

  rig.video->post({RendererEvent::Kind::videoFailedToDecode, false, 3});
  EXPECT_TRUE(rig.events.contains("ENGINE video renderer failed to decode (status 3); re-seeking to 1.23 s"));
  ASSERT_TRUE(rig.settled(2, Kind::playing));
  EXPECT_NEAR(engine.snapshot().clock.target, 1.234, 1e-9);

  engine.pause();
  rig.video->post({RendererEvent::Kind::videoNeedsFlush, false, 1});  // the flag went back: nothing to do
  rig.audio->post({RendererEvent::Kind::audioOutputChanged});
  EXPECT_TRUE(rig.events.contains("ENGINE audio output changed; re-seeking to 1.23 s"));
  ASSERT_TRUE(rig.settled(3, Kind::paused));

  rig.audio->post({RendererEvent::Kind::audioFlushedAutomatically});
  EXPECT_TRUE(rig.events.contains("ENGINE audio renderer flushed automatically at ? s; re-seeking to 1.23 s"));
  ASSERT_TRUE(rig.settled(4, Kind::paused));
  rig.video->post({RendererEvent::Kind::videoNeedsFlush, true, 1});
  ASSERT_TRUE(rig.settled(5, Kind::paused));
}

TEST(PlaybackEngine, NothingReachesTheOwnerAfterStop) {
  EngineRig rig;
  ASSERT_NO_FATAL_FAILURE(rig.open(fileSource("movie.mkv")));
  auto& engine = *rig.engine;
  int ticks = 0;
  engine.observeTime(0.1, [&](double) { ++ticks; });
  engine.start(0, true);
  engine.stop();
  engine.stop();
  const auto states = rig.states.size();
  rig.play(1);
  rig.video->post({RendererEvent::Kind::videoFailedToDecode, false, 3});
  engine.start(0, true);
  engine.seek(2);
  rig.play(1);
  EXPECT_EQ(rig.states.size(), states);
  EXPECT_EQ(ticks, 0);
  EXPECT_FALSE(rig.events.contains("ENGINE video renderer failed to decode (status 3); re-seeking to 0.00 s"));
  EXPECT_TRUE(rig.events.contains("ENGINE seek to 2.00 s"));  // sent even when stopped
  EXPECT_EQ(rig.synchronizer->rate(), 0);
}

TEST(PlaybackEngine, ChoosesItsStreams) {
  const struct {
    const char* file;
    std::optional<int> audioStream;
    std::optional<RememberedTrack> choice;
    std::optional<int> video, audio;
  } cases[] = {
      {"movie.mkv", 3, std::nullopt, 0, 3},
      {"movie.mkv", 0, std::nullopt, 0, 1},  // not an audio stream: the best one
      {"movie.mkv", 3, RememberedTrack::make("en", "Commentary", "commentary"), 0, 2},
      {"surround.mka", std::nullopt, std::nullopt, std::nullopt, 0},
  };
  for (const auto& c : cases) {
    auto prepared = PlaybackEngine::prepare(fileSource(c.file), c.audioStream, c.choice);
    ASSERT_TRUE(prepared) << c.file;
    EXPECT_EQ(prepared->video ? std::optional(prepared->video->index()) : std::nullopt, c.video) << c.file;
    EXPECT_EQ(prepared->audio ? std::optional(prepared->audio->index()) : std::nullopt, c.audio) << c.file;
  }
  const auto none = PlaybackEngine::prepare(fileSource("subs.srt"));
  ASSERT_FALSE(none);
  EXPECT_EQ(description(none.error()), "no stream: neither video nor audio in subs.srt");
}

TEST(PlaybackEngine, PlaysAudioOnlyToTheEndWithoutAVideoPart) {
  EngineRig rig;
  ASSERT_NO_FATAL_FAILURE(rig.open(fileSource("surround.mka")));
  auto& engine = *rig.engine;
  engine.observeTime(0.1, [](double) {});
  engine.start(0, true);
  ASSERT_TRUE(rig.settled(1, Kind::playing));
  EXPECT_FALSE(engine.snapshot().video);
  EXPECT_FALSE(engine.displayedFrame(1920));
  ASSERT_TRUE(engine.snapshot().audio);
  EXPECT_EQ(engine.snapshot().audio->queue.packetLimit, PlaybackEngine::audioPacketLimit);
  ASSERT_TRUE(rig.streamsEnded());
  rig.play(2);
  EXPECT_EQ(rig.states.back().kind, Kind::ended);
  EXPECT_EQ(pcmFrames(*rig.audio), 66150);  // 1.5 s at 44.1 kHz
}

// FFmpeg reads the cut-off file as a clean end: its streams end early and the title ends at its
// container's duration.
TEST(PlaybackEngine, ATruncatedFileEndsWithoutACrash) {
  EngineRig rig;
  ASSERT_NO_FATAL_FAILURE(rig.open(fileSource("truncated.mkv")));
  rig.engine->observeTime(0.1, [](double) {});
  rig.engine->start(0, true);
  ASSERT_TRUE(rig.streamsEnded());
  rig.play(*rig.engine->duration() + 0.5);
  EXPECT_EQ(rig.states.back().kind, Kind::ended);
  EXPECT_LT(frameCount(*rig.video), 100);
}

TEST(PlaybackEngine, PlaysAServerTitleThroughRangedHTTP) {
  platform::testing::TempFolder folder{"player-engine-http"};
  player::testing::MediaServerStandIn server{{.folder = folder.path()}};
  server.addToken("engine-token", player::testing::fixture::userId);
  platform::ManualClock retries;
  platform::HttpClient client{retries};
  auto source = HTTPByteSource::openBlocking(
      {.url = server.url("/Videos/" + std::string(player::testing::fixture::film) + "/stream?static=true"),
       .headers = {{"Authorization",
                    R"(MediaBrowser Client="tests", Device="d", DeviceId="dev1", Version="1", Token="engine-token")"}},
       .client = &client,
       .clock = &retries});
  ASSERT_TRUE(source);
  EngineRig rig;
  ASSERT_NO_FATAL_FAILURE(rig.open(*source));
  rig.engine->observeTime(0.1, [](double) {});
  rig.engine->start(0, true);
  ASSERT_TRUE(rig.settled(1, Kind::playing));
  ASSERT_TRUE(rig.streamsEnded());
  rig.play(*rig.engine->duration() + 0.5);
  EXPECT_EQ(rig.states.back().kind, Kind::ended);
  EXPECT_GT(frameCount(*rig.video), 0);
  rig.engine.reset();  // before the source's client and server go
}

}  // namespace
}  // namespace tamsel::player
