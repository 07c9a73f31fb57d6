#pragma once
// Plays one title: a demux thread reads packets into two bounded channels, two feeds turn them into
// samples for the video and audio renderers, and one clock over the renderers' synchroniser decides
// when a seek has buffered enough and holds the state. Every repositioning, the first one at start
// included, is a seek with a new generation; whatever carries an older generation is dropped.
// Seeks are performed one at a time by a control task, and only the newest waiting one is kept.
//
// Threads: creation, start, stop, the controls and the observers belong to the main thread; the
// queries may come from any thread. The gate guards the engine's mutable state and is taken before
// a clock or channel lock; the demux thread holds no lock while it reads, seeks or pushes. A
// renderer tells its events under its own events' lock and the observers seek, which takes the
// gate: the engine sets and clears its observers with the gate released. After
// stop() no observer of the owner is called again. Destroying the engine stops it and waits for
// its thread and tasks.
#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/async/async_stream.h"
#include "platform/async/task.h"
#include "platform/os/logger.h"
#include "player/media/byte_source.h"
#include "player/media/stream_info.h"
#include "player/playback/demuxer.h"
#include "player/playback/displayed_still.h"
#include "player/playback/engine_records.h"
#include "player/playback/feed.h"
#include "player/playback/packet_channel.h"
#include "player/playback/playback_clock.h"
#include "player/playback/renderers.h"
#include "player/playback/stream_parameters.h"
#include "player/session/playback_memory.h"

namespace tamsel::player {

class PlaybackEngine {
 public:
  static constexpr int videoPacketLimit = 120;
  static constexpr int audioPacketLimit = 200;
  static constexpr std::int64_t queueByteLimit = 100'663'296;  // 96 MiB for both channels
  static constexpr double endTolerance = 0.05;
  static constexpr std::int32_t timeScale = 90'000;

  struct Prepared {
    std::shared_ptr<ByteSource> source;
    std::unique_ptr<Demuxer> demuxer;
    std::shared_ptr<const StreamParameters> video;
    std::shared_ptr<const StreamParameters> audio;
  };
  using StateObserver = PlaybackClock::StateObserver;
  using TimeObserver = platform::RenderSynchronizer::TimeObserver;

  // Opens and probes the title (off the main thread): one video stream (not cover art) and one
  // audio stream, `audioChoice` first, then `audioStream`, then libavformat's best. A title with
  // neither fails with noStream.
  static std::expected<Prepared, MediaFailure> prepare(std::shared_ptr<ByteSource> source,
                                                       std::optional<int> audioStream = std::nullopt,
                                                       const std::optional<RememberedTrack>& audioChoice = std::nullopt);
  // Builds the engine on `renderers` (both must be given); fails when a decoder does not open.
  // Nothing runs until start.
  static std::expected<std::unique_ptr<PlaybackEngine>, MediaFailure> make(Prepared prepared, Renderers renderers,
                                                                          TimePitch timePitch = TimePitch::spectral);
  ~PlaybackEngine();
  PlaybackEngine(const PlaybackEngine&) = delete;
  PlaybackEngine& operator=(const PlaybackEngine&) = delete;

  // The only state observer (none removes it), called on the main queue once per change.
  void observeState(StateObserver observer);
  // `tick(currentTime)` on the main queue every `interval` seconds, followed by the end test.
  TimeObserver observeTime(double interval, std::function<void(double)> tick);
  void removeTimeObserver(const TimeObserver& observer);

  // The first call on an engine not stopped starts the thread and tasks and seeks to `position`.
  void start(double position, bool playing);
  // Returns at once; `playing` none keeps the current intent. Sends its event line even when stopped.
  void seek(double position, std::optional<bool> playing = std::nullopt);
  void play();
  void pause();
  void setSpeed(float speed);
  void suspendForExternalPlayback();
  void endExternalPlaybackSuspension();
  // Whether the picture fills its view (cropped) rather than fits in it.
  void applyFill(bool fill);
  bool fills() const;
  float volume() const;
  void setVolume(float volume);
  bool isMuted() const;
  void setMuted(bool muted);
  void stop();

  bool isPlaying() const;
  bool wantsPlaying() const;
  double currentTime() const;
  // The duration once the demuxer has ended, else how far the clock stream has been read.
  std::optional<double> bufferedThrough() const;
  std::optional<PictureSize> pictureSize() const;
  bool queuesFull() const;
  // The picture on screen as a PNG at most `width` wide in its shown shape; none without one.
  std::optional<Still> displayedFrame(double width) const;
  EngineSnapshot snapshot() const;
  std::string diagnostics() const;
  PlaybackEngineState state() const { return clock_->state(); }

  const std::shared_ptr<ByteSource>& source() const { return source_; }
  const std::vector<StreamInfo>& streams() const { return streams_; }
  std::optional<double> duration() const { return duration_; }
  const std::vector<Chapter>& chapters() const { return chapters_; }
  std::optional<double> frameDuration() const { return frameDuration_; }
  std::optional<int> videoStream() const { return videoStream_; }
  std::optional<int> audioStream() const { return audioStream_; }
  const std::optional<std::string>& videoPath() const { return videoPath_; }
  std::optional<PictureSize> displaySize() const { return displaySize_; }
  const std::string& formatName() const { return formatName_; }
  const std::optional<std::string>& formatLongName() const { return formatLongName_; }
  std::optional<std::int64_t> containerBitRate() const { return containerBitRate_; }
  const std::shared_ptr<platform::RenderSynchronizer>& synchronizer() const { return renderers_.synchronizer; }

 private:
  struct SeekRequest {
    double seconds = 0;
    std::optional<bool> playing{};
  };
  using Seeks = platform::async::AsyncStream<SeekRequest>;

  PlaybackEngine(Prepared& prepared, Renderers renderers, Seeks::Pair seeks);
  double clamp(double position) const;
  int clockStream() const;
  bool queuesFullLocked() const;
  void watchRenderers();
  // start()'s steps under the gate: the clock aimed at `t`, the demux thread, the feeds and the first seek.
  void startUnderGate(double t, bool playing);
  void resync(const std::string& reason);
  platform::async::Async<void> performSeek(SeekRequest request);
  void completeSeek(double seconds, int generation, const std::expected<void, MediaFailure>& result);
  void demuxLoop();
  // One read of the demux loop for generation `generation`.
  void readPacket(AVPacket*& reading, int generation);
  void endOfTitle(int generation);
  void failRead(int generation, const std::string& what);
  void tick(const std::function<void(double)>& owner);

  Renderers renderers_;
  std::shared_ptr<ByteSource> source_;
  std::vector<StreamInfo> streams_;
  std::optional<double> duration_;
  std::vector<Chapter> chapters_;
  std::optional<double> frameDuration_;
  std::optional<int> videoStream_;
  std::optional<int> audioStream_;
  std::optional<std::string> videoPath_;
  std::optional<PictureSize> displaySize_;
  std::shared_ptr<PictureGeometry> pictureGeometry_ = std::make_shared<PictureGeometry>();
  std::string formatName_;
  std::optional<std::string> formatLongName_;
  std::optional<std::int64_t> containerBitRate_;
  std::unique_ptr<Demuxer> demuxer_;
  std::shared_ptr<PlaybackClock> clock_;
  mutable EngineGate gate_;
  std::shared_ptr<PacketChannel> videoPackets_;
  std::shared_ptr<PacketChannel> audioPackets_;
  std::shared_ptr<Feed> videoFeed_;
  std::shared_ptr<Feed> audioFeed_;
  std::optional<Seeks> seeks_;
  Seeks::Continuation seekRequests_;
  platform::Logger log_{"org.tamsel.player", "playback"};
  // False from stop() on: checked on the main queue before any observer of the owner runs.
  std::shared_ptr<std::atomic<bool>> live_ = std::make_shared<std::atomic<bool>>(true);
  std::vector<TimeObserver> timeObservers_;  // main thread
  bool fill_ = false;

  // Under the gate.
  int generation_ = 0;
  std::optional<std::pair<double, int>> pendingSeek_;
  int positioned_ = -1;
  bool seekFailed_ = false;
  bool demuxEnded_ = false;
  std::optional<double> readThrough_;
  bool stopped_ = false;
  bool externalPlaybackSuspended_ = false;
  bool started_ = false;
  std::vector<platform::async::Task<void>> feedTasks_;
  std::optional<platform::async::Task<void>> controlTask_;
  std::optional<platform::async::Task<void>> stopCompletion_;
  std::thread demuxThread_;
  bool watching_ = false;  // main thread
};

}  // namespace tamsel::player
