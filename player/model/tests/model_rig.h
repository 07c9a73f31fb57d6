#pragma once
// Test support for the player model: a scripted engine and factory (the test decides when a
// prepare answers, what the engine reports and when, on the main actor), a scripted caption
// provider, and the rig that builds a model over them on a private main queue and a manual clock
// and waits for the model's work before its surroundings go.
#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/async/continuation.h"
#include "platform/async/main_actor.h"
#include "platform/defaults/user_defaults.h"
#include "platform/os/clock.h"
#include "platform/testing/temp_folder.h"
#include "player/captions/caption_window_ledger.h"
#include "player/model/player_model.h"

namespace tamsel::player::testing {

// The two-track title the fixture script makes: video 0, audio 1 "eng" and 2 "fra".
std::string modelFixture(const std::string& name);
std::shared_ptr<ByteSource> fixtureSource(const std::string& name);
std::vector<StreamInfo> twoTrackStreams();

// The caption choices the cases make: the title's own captions, and a translation (beside them when
// `dual`).
CaptionChoice source();
CaptionChoice translation(std::string language, bool dual = false);

class ScriptedEngine final : public PlayerEngine {
 public:
  ScriptedEngine(platform::MainQueue& queue, std::shared_ptr<ByteSource> source, std::vector<StreamInfo> streams,
                 std::optional<int> audioStream);

  const std::shared_ptr<ByteSource>& source() const override { return source_; }
  const std::vector<StreamInfo>& streams() const override { return streams_; }
  std::optional<double> duration() const override { return length; }
  const std::vector<Chapter>& chapters() const override { return chapterList; }
  std::optional<double> frameDuration() const override { return frame; }
  std::optional<int> videoStream() const override { return video; }
  std::optional<int> audioStream() const override { return audio_; }
  std::optional<std::string> videoPath() const override { return std::string("scripted"); }
  void observeState(StateObserver observer) override { stateObserver_ = std::move(observer); }
  TimeToken observeTime(double interval, TimeObserver observer) override;
  void removeTimeObserver(const TimeToken& token) override;
  void start(double at, bool playing) override;
  void seek(double to, std::optional<bool> playing) override;
  void play() override {
    wants_ = !suspended;
    ++plays;
  }
  void pause() override { wants_ = false; ++pauses; }
  void setSpeed(float rate) override { speed = rate; }
  void applyFill(bool fill) override { fills = fill; }
  float volume() const override { return volume_; }
  void setVolume(float volume) override { volume_ = volume; }
  bool isMuted() const override { return muted_; }
  void setMuted(bool muted) override { muted_ = muted; }
  void stop() override { stopped = true; }
  void suspendForExternalPlayback() override {
    suspended = true;
    ++suspensions;
    wants_ = false;
  }
  void endExternalPlaybackSuspension() override {
    suspended = false;
    ++resumptions;
  }
  double currentTime() const override { return now; }
  bool isPlaying() const override { return wants_; }
  bool wantsPlaying() const override { return wants_; }
  std::optional<double> bufferedThrough() const override { return bufferedTo; }
  std::optional<Still> displayedFrame(double width) const override {
    if (shownFrame) framesAsked.push_back(width);
    return shownFrame;
  }

  // Calls the observers as the engine would: queued on the main queue.
  void report(PlaybackEngineState state);
  void reportTime(double seconds);
  bool observed() const { return static_cast<bool>(stateObserver_) && static_cast<bool>(timeObserver_); }

  std::optional<double> length = 10.0;
  std::optional<double> bufferedTo;  // what bufferedThrough reports
  std::vector<Chapter> chapterList;
  std::optional<double> frame = 0.04;
  std::optional<int> video;  // the first video stream
  std::atomic<double> now = 0;  // read by caption loops on the pool
  std::optional<std::pair<double, bool>> started;
  std::vector<std::pair<double, std::optional<bool>>> seeks;
  int plays = 0;
  int pauses = 0;
  std::optional<float> speed;
  std::optional<bool> fills;
  bool stopped = false;
  bool suspended = false;
  int suspensions = 0;
  int resumptions = 0;
  std::optional<Still> shownFrame;  // what displayedFrame answers
  mutable std::vector<double> framesAsked;

 private:
  platform::MainQueue& queue_;
  std::shared_ptr<ByteSource> source_;
  std::vector<StreamInfo> streams_;
  std::optional<int> audio_;
  StateObserver stateObserver_;
  TimeObserver timeObserver_;
  std::shared_ptr<int> timeToken_;
  bool wants_ = false;
  float volume_ = 1;
  bool muted_ = false;
};

// Makes a ScriptedEngine for every prepare; held prepares answer when the test says.
class ScriptedEngines final : public PlayerEngineFactory {
 public:
  explicit ScriptedEngines(platform::MainQueue& queue) : queue_(queue) {}
  struct Request {
    std::shared_ptr<ByteSource> source;
    std::optional<int> audioStream;
    std::optional<platform::async::CheckedContinuation<void>> answer;
  };

  platform::async::Async<std::expected<std::shared_ptr<PreparedEngine>, std::string>> prepare(
      std::shared_ptr<ByteSource> source, std::optional<int> audioStream) override;
  // Lets the oldest held prepare answer.
  void answer();

  bool hold = false;                      // prepares wait for answer()
  std::optional<std::string> failPrepare; // the next prepares fail with it
  std::vector<StreamInfo> streams = twoTrackStreams();
  std::deque<Request> held;
  std::vector<std::shared_ptr<ScriptedEngine>> made;  // in the order made
  int prepares = 0;

 private:
  platform::MainQueue& queue_;
};

// Captions each window with one segment in `spoken` at the window's start, or with none.
class NoCaptions final : public engine::CaptionEngine {
 public:
  explicit NoCaptions(std::optional<engine::CaptionLanguage> spoken = std::nullopt) : spoken_(std::move(spoken)) {}
  platform::async::AsyncStream<engine::CaptionedSegment> captions(std::shared_ptr<const engine::PCMSource>, int64_t from,
                                                                  std::optional<int64_t>) override;

 private:
  std::optional<engine::CaptionLanguage> spoken_;
};

// Answers engine requests with an engine that captions nothing, or refuses them; held requests
// answer when the test says.
class ScriptedProvider final : public CaptionProvider {
 public:
  struct Request {
    std::optional<engine::CaptionLanguage> sourceLanguage;
    std::vector<engine::CaptionLanguage> targets;
    engine::CaptionEngineKind kind;
  };
  std::string preparing() const override { return "preparing test captions"; }
  platform::async::Async<CaptionEngineResult> engine(std::optional<engine::CaptionLanguage> sourceLanguage,
                                                     std::vector<engine::CaptionLanguage> targets,
                                                     engine::CaptionEngineKind kind) override;
  std::optional<std::string> source() const override { return std::string("the test"); }
  using CaptionProvider::engine;
  void answer();

  bool hold = false;
  std::optional<CaptionUnavailable> refuse;
  std::optional<engine::CaptionLanguage> spoken;  // what the engines hear
  std::vector<Request> requests;
  std::deque<platform::async::CheckedContinuation<void>> held;
};

// A thumbnail source that records what the model asks of it.
class RecordingThumbnails final : public ThumbnailSource {
 public:
  double interval() const override { return 10; }
  platform::async::Async<std::optional<ThumbnailImage>> thumbnail(double) override;
  std::optional<ThumbnailImage> nearest(double) const override { return std::nullopt; }
  void prefetch(double duration, Playhead playhead) override { prefetched = {duration, std::move(playhead)}; }
  void stop() override { ++stops; }

  std::optional<std::pair<double, Playhead>> prefetched;
  int stops = 0;
};

// Answers server subtitle downloads with the timeline or failure the test queued, in call order;
// held downloads answer when the test says.
class ScriptedServerSubtitles {
 public:
  using Result = std::expected<EmbeddedSubtitleTimeline, JellyfinSubtitleFailure>;
  platform::async::Async<Result> load(std::string itemID, std::string mediaSourceID, JellyfinSubtitleTrack track);
  void answer();

  bool hold = false;
  std::deque<Result> results;  // empty: one cue at 1 s
  std::vector<std::tuple<std::string, std::string, int>> requests;  // item, media source, track index
  std::deque<platform::async::CheckedContinuation<void>> held;
};

struct ModelRig {
  ModelRig();
  ~ModelRig();
  // A new model over the rig's surroundings (the old one is closed and goes).
  void makeModel(PlayerEngineFactory* factory = nullptr);
  // Closes the model and lets it go once its work has ended.
  void closeModel();
  // Runs the main queue until `done` holds (false after a real-time bound: a hang).
  bool until(const std::function<bool()>& done);
  // Awaits `work` as a main-actor task to its end.
  void run(std::function<platform::async::Async<void>()> work);
  // Opens `source` and lets the open finish.
  void open(std::shared_ptr<ByteSource> source, double at = 0, bool playing = true,
            std::optional<int> audioStream = std::nullopt);
  ScriptedEngine& engine() const { return static_cast<ScriptedEngine&>(*model->engine()); }
  // Every "CAPTIONS " line sent while the rig lives (the caption loops send theirs from the pool).
  std::vector<std::string> captionLines() const;
  // Runs the main queue until the model's tasks have ended.
  void settle();

  platform::testing::TempFolder folder{"player-model"};
  platform::MainQueue queue;
  platform::async::MainActor actor{queue};
  platform::ManualClock clock;
  std::shared_ptr<platform::UserDefaults> defaults;
  TrackLanguages languages{folder.path()};
  CaptionWindowLedger ledger{[] { return std::chrono::system_clock::now(); }};
  FirstSegmentEstimate estimate;
  LaunchOverrides overrides;
  ScriptedEngines engines{queue};
  ScriptedServerSubtitles serverSubtitles;
  PictureInPictureSystem pictureInPicture;  // read by makeModel
  ThumbnailSourceFactory thumbnailFactory;  // read by makeModel; empty: RecordingThumbnails
  platform::cast::CastPlayer* castPlayer = nullptr;  // read by makeModel; must outlive the rig
  bool airPlayLoopback = true;  // read by makeModel: the local road serves on loopback only
  std::shared_ptr<ScriptedProvider> provider = std::make_shared<ScriptedProvider>();
  std::vector<std::string> systemLanguages{"en-GB"};
  std::vector<std::shared_ptr<RecordingThumbnails>> thumbnailsMade;
  std::shared_ptr<PlayerModel> model;

 private:
  mutable std::mutex linesLock_;
  std::vector<std::string> captionLines_;
};

}  // namespace tamsel::player::testing
