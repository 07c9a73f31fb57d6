#pragma once
// PlayerModel: the one model of the title being played in a player window. A caller (the media
// library) opens byte sources into it; it prepares and installs a playback engine, mirrors the
// engine's state and playhead every 0.1 s, counts watched time, runs the transport, the title's
// extras, the audio track switch and generated captions (one line or two). The views read its
// fields and call its operations; it never reads them.
//
// Observation: every observed field tells `changes()` after it was stored; assigning a value equal
// to the stored one (the same object, for references) stores it silently; fields of a type without
// equality (actions, records, tasks) tell on every assignment, in-place changes always tell.
//
// Generations: an asynchronous step notes the counter of the request it serves (openGeneration,
// sessionGeneration) and the engine it started with, and after every await writes into the model
// only while both are unchanged; otherwise it releases what it made without an error text.
//
// Threads: the model belongs to the main actor, and every field is read and written there. Long
// work runs in tasks that hold the model (and the engine) weakly: opening an engine, caption
// session starts and the hold-to-seek ramp; the demuxing of a caption session's audio runs on the
// shared pool. Destroying the model waits for the caption loops it stopped.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/captions/caption_records.h"
#include "engine/offline/offline_records.h"
#include "platform/async/change_signal.h"
#include "platform/async/main_actor.h"
#include "platform/async/task.h"
#include "platform/defaults/user_defaults.h"
#include "platform/os/clock.h"
#include "platform/os/logger.h"
#include "platform/cast/cast_player.h"
#include "player/cast/cast_input.h"
#include "player/cast/cast_session.h"
#include "player/captions/caption_router.h"
#include "player/captions/caption_session.h"
#include "player/captions/launch_overrides.h"
#include "player/media/caption_choice.h"
#include "player/media/embedded_subtitle.h"
#include "player/cast/cast_captions_preparation.h"
#include "player/model/cast_caption_ownership.h"
#include "player/model/picture_in_picture.h"
#include "player/model/player_engine.h"
#include "player/model/thumbnail_source.h"
#include "player/model/up_next.h"
#include "player/model/video_cast_failure.h"
#include "player/session/jellyfin_search.h"
#include "player/session/playback_memory.h"
#include "player/session/server_subtitles.h"
#include "player/session/quality.h"
#include "player/session/track_languages.h"

namespace tamsel::player {

// The observed fields, in declaration order of the model.
enum class PlayerModelField {
  engine, title, state, time, watchedSeconds, maxWatched, reachedEnd, lastTick, filled, isMuted, volume,
  openError, captions, session, embeddedSubtitleStream, embeddedSubtitleTimeline, embeddedSubtitleNote,
  embeddedSubtitleTask, embeddedSubtitleGeneration, captionNote, captionOffer, captionSource, chapters, thumbnails,
  captionInput, segments, upNext, hasPreviousEpisode, hasNextEpisode, rampRate, rampTask, rampWasPlaying, mediaKey,
  trackLanguages, qualities, quality, onQuality, extrasSource, sessionTarget, sessionStream, sessionDetects,
  sessionTask, sessionGeneration, timeToken, openPosition, openGeneration, videoAirPlaySession,
  videoAirPlayPreparing, airPlayCaptionRevision, retrySource, retryPoint, isRetrying, pip, onChoice, choiceRevision,
  captionsSwapped, playbackInterruption, toggles, speed, secondarySession, secondaryTask, secondaryStream,
  originalLanguage, captionEngine, videoAirPlayError, videoAirPlayDelivery, airPlayResume, airPlayCaptionRestore,
};

// The user's play intent as installs see it: routeLost carries the user's pause.
struct PlaybackInterruptionPolicy {
  bool interrupted = false;
  bool resumeIntent = false;
  bool routeLost = false;
  bool operator==(const PlaybackInterruptionPolicy&) const = default;
};

// Where a failed open resumes, with the watch counters to put back.
struct RetryPoint {
  double time = 0;
  bool playing = false;
  std::optional<int> audio{};
  TitleChoices choices{};
  int revision = 0;
  double openPosition = 0;
  double maxWatched = 0;
  double watchedSeconds = 0;
  bool reachedEnd = false;
  bool operator==(const RetryPoint&) const = default;
};

// A separate byte source and audio stream to caption instead of the engine's own.
struct CaptionInput {
  std::shared_ptr<ByteSource> source;
  std::optional<int> stream{};
  bool operator==(const CaptionInput&) const = default;  // the source by identity
};

class PlayerModel : public std::enable_shared_from_this<PlayerModel> {
 public:
  using Field = PlayerModelField;
  using Task = platform::async::Task<void>;
  template <class T>
  using Async = platform::async::Async<T>;

  // Play/pause feedback for the screen: how many toggles and what the last one asked for.
  struct Toggle {
    int count = 0;
    bool toPlaying = false;
    bool operator==(const Toggle&) const = default;
  };
  // (time, duration, reachedEnd, watchedSeconds, final)
  using Checkpoint = std::function<void(double, std::optional<double>, bool, double, bool)>;
  // A fresh source of the same media from the position given; the error is not shown.
  using ReopenSource = std::function<Async<std::expected<std::shared_ptr<ByteSource>, std::string>>(double)>;
  using SourceReopened = std::function<void(std::shared_ptr<ByteSource>)>;
  using Action = std::function<void()>;
  using QualityAction = std::function<void(const Quality&)>;
  using ChoiceHook = std::function<void(const TitleChoices&)>;
  // A road to an AirPlay stream for the engine's current audio stream.
  using VideoCastSource =
      std::function<Async<std::expected<VideoAirPlayInput, VideoCastFailure>>(std::optional<int> audioStream)>;
  using JellyfinVideoCastSource = std::function<Async<std::expected<VideoAirPlayInput, VideoCastFailure>>(
      std::optional<int> audioStream, JellyfinVideoAirPlayMode mode)>;
  // Where and how a caption refresh reloads the native player.
  struct CastRestore {
    double at = 0;
    bool playing = false;
    bool operator==(const CastRestore&) const = default;
  };
  // Stands in for the generated rendition's builder (tests): the same input, lanes and start.
  using CastCaptionBuilder =
      std::function<Async<std::expected<std::shared_ptr<AirPlayGeneratedCaptions>, AirPlayGeneratedCaptions::Error>>(
          VideoAirPlayInput, std::vector<std::shared_ptr<AirPlayCaptionEngine>>, double)>;
  using ServerSubtitleLoader = std::function<Async<std::expected<EmbeddedSubtitleTimeline, JellyfinSubtitleFailure>>(
      const JellyfinSession&, std::string itemID, std::string mediaSourceID, JellyfinSubtitleTrack)>;

  // What the model takes from its surroundings; the host passes the program's, tests their own.
  struct Environment {
    platform::async::MainActor* mainActor;
    platform::Clock* clock;                            // the ramp's steps
    std::shared_ptr<platform::UserDefaults> defaults;  // the standard suite
    PlayerEngineFactory* engines;
    ThumbnailSourceFactory thumbnails;  // local scrub pictures; empty: none
    TrackLanguages* trackLanguages;     // remembered spoken languages; null: none
    CaptionSession::Environment captionSessions;
    const LaunchOverrides* overrides;
    std::optional<std::string> flavour;                     // the build flavour ("canary"), for the engine kind
    std::function<std::vector<std::string>()> systemLanguages;  // the system's preferred languages
    ServerSubtitleLoader serverSubtitles{};  // empty: the server's WebVTT download on `clock`
    PictureInPictureSystem pictureInPicture{};  // empty: not supported
    // The system player that video AirPlay hands the title to; null: no hand-off.
    platform::cast::CastPlayer* castPlayer = nullptr;
    // Local repackaging for AirPlay: what keeps the machine awake while it serves (none: nothing),
    // and whether it serves on loopback only (tests).
    std::shared_ptr<platform::session::IdleInhibitor> airPlayIdleInhibitor{};
    bool airPlayLoopback = false;
  };

  // `init(captions:)`: nothing is started.
  static std::shared_ptr<PlayerModel> make(std::shared_ptr<CaptionProvider> captions, Environment environment);
  // The standard defaults suite the model was given (the screen reads its view settings there).
  const std::shared_ptr<platform::UserDefaults>& defaults() const { return environment_.defaults; }
  ~PlayerModel();
  PlayerModel(const PlayerModel&) = delete;
  PlayerModel& operator=(const PlayerModel&) = delete;

  platform::ChangeSignal<Field>& changes() { return changes_; }
  // Tasks of the model still running (opens, caption starts, the ramp): hosts and tests wait for
  // none before they take the model's surroundings away.
  int pendingWork() const { return pendingWork_; }

  // ---- state, open, install, close
  // Never fails: engine set and openError none on success, openError set on failure.
  Async<void> open(std::shared_ptr<ByteSource> source, std::string title, std::optional<int> audioStream, double at,
                   bool playing);
  void close();
  const std::shared_ptr<PlayerEngine>& engine() const { return engine_; }
  // Where the model's tasks run; views that await the model's sources spawn there too.
  platform::async::MainActor& mainActor() const { return mainActor_; }
  const std::string& title() const { return title_; }
  const PlaybackEngineState& state() const { return state_; }
  const std::optional<std::string>& openError() const { return openError_; }
  const ReopenSource& reopenSource() const { return reopenSource_; }
  // Told as a retry-source change: the library sets it after the open returns, and `canRetry` reads it.
  void setReopenSource(ReopenSource hook) {
    reopenSource_ = std::move(hook);
    changes_.tell(Field::retrySource);
  }
  const SourceReopened& onSourceReopened() const { return onSourceReopened_; }
  void setOnSourceReopened(SourceReopened hook) { onSourceReopened_ = std::move(hook); }

  // ---- retry
  // A failed open or engine, nothing retrying, and a way to reopen (the hook or an HTTP source).
  bool canRetry() const;
  bool isRetrying() const { return isRetrying_; }
  // Never fails: returns once the retry installed, failed (openError says so) or was overtaken.
  Async<void> retry();
  // Starts `retry()` as a task of the model's own, for a button that waits for nothing.
  void startRetry();

  // ---- clock, watch accounting, checkpoints
  double time() const { return time_; }
  double watchedSeconds() const { return watchedSeconds_; }
  double maxWatched() const { return maxWatched_; }
  bool reachedEnd() const { return reachedEnd_; }
  double openPosition() const { return openPosition_; }
  const Checkpoint& onPlaybackCheckpoint() const { return onPlaybackCheckpoint_; }
  void setOnPlaybackCheckpoint(Checkpoint hook) { onPlaybackCheckpoint_ = std::move(hook); }
  void flushPlaybackCheckpoint();

  // ---- transport
  void togglePlay();
  void seek(double to, std::optional<bool> playing);
  void seekBy(double seconds);
  void step(int frames);
  void beginRamp(bool forward);
  void endRamp();
  void setSpeed(float rate);
  void setVolume(float value);
  void toggleMute();
  void setFilled(bool on);
  void toggleFill() { setFilled(!filled_); }
  float speed() const { return speed_; }
  float volume() const { return volume_; }
  bool isMuted() const { return isMuted_; }
  bool filled() const { return filled_; }
  const Toggle& toggles() const { return toggles_; }
  double rampRate() const { return rampRate_; }
  const PlaybackInterruptionPolicy& playbackInterruption() const { return playbackInterruption_; }
  bool isPlaying() const { return state_.kind == PlaybackEngineState::Kind::playing; }
  std::optional<double> duration() const;
  // The engine's buffered position, within 0 … the duration; none without an engine, a reading or a
  // known duration.
  std::optional<double> buffered() const;
  bool wantsPlaying() const;

  // ---- extras
  const std::vector<Chapter>& chapters() const { return chapters_; }
  const std::shared_ptr<ThumbnailSource>& thumbnails() const { return thumbnails_; }
  const std::vector<MediaSegment>& segments() const { return segments_; }
  void setSegments(std::vector<MediaSegment> segments) { store(segments_, std::move(segments), Field::segments); }
  const std::optional<UpNext>& upNext() const { return upNext_; }
  void setUpNext(std::optional<UpNext> card) { assign(upNext_, std::move(card), Field::upNext); }
  const Action& onPreviousEpisode() const { return onPreviousEpisode_; }
  void setOnPreviousEpisode(Action action) { onPreviousEpisode_ = std::move(action); }
  const Action& onNextEpisode() const { return onNextEpisode_; }
  void setOnNextEpisode(Action action) { onNextEpisode_ = std::move(action); }
  bool hasPreviousEpisode() const { return hasPreviousEpisode_; }
  bool hasNextEpisode() const { return hasNextEpisode_; }
  const std::vector<Quality>& qualities() const { return qualities_; }
  const std::optional<Quality>& quality() const { return quality_; }
  const QualityAction& onQuality() const { return onQuality_; }
  void setOnQuality(QualityAction action) { assign(onQuality_, std::move(action), Field::onQuality); }
  // The chapter containing `seconds` (within 1 ms), walking from the last; none before the first.
  std::optional<std::size_t> chapterIndex(double seconds) const;
  void setEpisodeNav(Action previous, Action next);
  void setQualities(std::vector<Quality> list, std::optional<Quality> current);
  // Server chapters (only when the container has none and at least two are offered) and trickplay.
  void adoptServerExtras(std::vector<Chapter> chapters, std::shared_ptr<ThumbnailSource> thumbnails);

  // ---- audio tracks and spoken languages
  // The user's pick: counts a choice, switches, then tells onChoice.
  Async<void> chooseAudio(int stream);
  // Reopens the installed source on `stream` at the same place and play state.
  Async<void> selectAudio(int stream);
  std::vector<StreamInfo> audioTracks() const;
  std::optional<int> audioTrack() const { return engine_ ? engine_->audioStream() : std::nullopt; }
  const std::map<int, TrackLanguage>& trackLanguages() const { return trackLanguages_; }
  const std::optional<std::string>& mediaKey() const { return mediaKey_; }
  void setMediaKey(std::optional<std::string> key) { store(mediaKey_, std::move(key), Field::mediaKey); }
  const std::optional<std::string>& originalLanguage() const { return originalLanguage_; }
  void setOriginalLanguage(std::optional<std::string> language) {
    store(originalLanguage_, std::move(language), Field::originalLanguage);
  }
  std::optional<engine::CaptionLanguage> spokenLanguage() const;
  std::vector<engine::CaptionLanguage> preferredLanguages() const;
  // The caption language spoken on `stream` of the engine's title: a confident detection, else its
  // tag when it is a captioned language; none otherwise.
  std::optional<engine::CaptionLanguage> language(std::optional<int> stream, const PlayerEngine& engine) const;

  // ---- generated captions
  void setCaptions(std::optional<CaptionChoice> choice);
  void chooseCaptions(std::optional<CaptionChoice> choice);
  void restartCaptions();
  void setCaptionEngine(engine::CaptionEngineKind kind);
  void acceptCaptionOffer();
  Async<std::vector<std::string>> probeCaptions(double from, double seconds);
  const std::optional<CaptionChoice>& captions() const { return captions_; }
  const std::shared_ptr<CaptionSession>& session() const { return session_; }
  const std::optional<std::string>& captionNote() const { return captionNote_; }
  const std::optional<CaptionOffer>& captionOffer() const { return captionOffer_; }
  const std::optional<std::string>& captionSource() const { return captionSource_; }
  const std::optional<CaptionInput>& captionInput() const { return captionInput_; }
  void setCaptionInput(std::optional<CaptionInput> input) { store(captionInput_, std::move(input), Field::captionInput); }
  engine::CaptionEngineKind captionEngine() const { return captionEngine_; }

  // ---- the second caption line and swapping
  const std::shared_ptr<CaptionSession>& secondarySession() const { return secondarySession_; }
  bool captionsSwapped() const { return captionsSwapped_; }
  bool canSwapCaptions() const;
  void swapCaptions();
  void setCaptionsSwapped(bool swapped);

  // ---- subtitle tracks
  // The user's pick (none: off): counts a choice, selects, then tells onChoice.
  void chooseEmbeddedSubtitle(std::optional<int> stream);
  // The server's text tracks of the item being played; adopt after its engine is installed.
  void adoptServerSubtitles(const JellyfinSession& session, const JellyfinItem& item,
                            const std::optional<JellyfinMediaSource>& source);
  void clearServerSubtitles();
  // A catalogue is in force only for the very byte source it was adopted with.
  bool hasServerSubtitles() const;
  std::vector<StreamInfo> embeddedSubtitleTracks() const;
  const std::optional<int>& embeddedSubtitleStream() const { return embeddedSubtitleStream_; }
  const std::optional<EmbeddedSubtitleTimeline>& embeddedSubtitleTimeline() const { return embeddedSubtitleTimeline_; }
  const std::optional<std::string>& embeddedSubtitleNote() const { return embeddedSubtitleNote_; }

  // ---- choices
  // Applies remembered choices unless choiceRevision moved from `revision` (a newer user choice).
  void restoreChoices(const std::optional<TitleChoices>& choices, int revision);
  int choiceRevision() const { return choiceRevision_; }
  const ChoiceHook& onChoice() const { return onChoice_; }
  void setOnChoice(ChoiceHook hook) { assign(onChoice_, std::move(hook), Field::onChoice); }
  TitleChoices choices() const;

  // ---- picture in picture: a new one for every installed engine; its `active` changes tell `pip`
  const std::shared_ptr<PictureInPicture>& pip() const { return pip_; }

  // ---- video AirPlay hand-off
  // Hands the title to the system player and returns once the preparation ended (committed, failed
  // or cancelled); cancelling the caller cancels it. Compatibility takes the server's compatibility
  // road; native the server's road, or local repackaging without one.
  Async<void> beginVideoAirPlay(bool useCompatibility);
  // Starts `beginVideoAirPlay` as a task of the model's own (counted in pendingWork) once
  // `stillWanted` (run inside the task) agrees, for a screen that waits for nothing.
  void startVideoAirPlay(bool useCompatibility, std::function<bool()> stillWanted);
  // Ends the hand-off in any phase; with `resumeLocal` the engine goes on at the AirPlay position
  // (the title's end once the receiver played it to its end).
  void finishVideoAirPlay(bool resumeLocal, std::optional<bool> playingOverride);
  // Ends the hand-off and plays the title here, in the player, from its start (after the receiver
  // played it to its end).
  void playAgainHere();
  // The media library's server roads: both hooks, for the native and the compatibility mode.
  void configureJellyfinVideoAirPlay(std::optional<int> originalAudioStream, bool originalQuality,
                                     JellyfinVideoCastSource prepare);
  void setPrepareVideoAirPlaySource(VideoCastSource hook) { prepareVideoAirPlaySource_ = std::move(hook); }
  void setPrepareCompatibilityVideoAirPlaySource(VideoCastSource hook) {
    prepareCompatibilityVideoAirPlaySource_ = std::move(hook);
  }
  const VideoCastSource& prepareVideoAirPlaySource() const { return prepareVideoAirPlaySource_; }
  const VideoCastSource& prepareCompatibilityVideoAirPlaySource() const {
    return prepareCompatibilityVideoAirPlaySource_;
  }
  const std::shared_ptr<VideoAirPlaySession>& videoAirPlaySession() const { return videoAirPlaySession_; }
  bool videoAirPlayPreparing() const { return videoAirPlayPreparing_; }
  const std::optional<std::string>& videoAirPlayError() const { return videoAirPlayError_; }
  void clearVideoAirPlayError() { store(videoAirPlayError_, std::optional<std::string>{}, Field::videoAirPlayError); }
  const std::optional<VideoAirPlayInput::Delivery>& videoAirPlayDelivery() const { return videoAirPlayDelivery_; }
  std::uint64_t airPlayCaptionRevision() const { return airPlayCaptionRevision_; }
  const std::optional<CastRestore>& airPlayCaptionRestore() const { return airPlayCaptionRestore_; }
  const std::shared_ptr<AirPlayCaptionOwnership>& airPlayCaptionOwnership() const { return airPlayCaptionOwnership_; }
  void setPrepareAirPlayGeneratedCaptionsForTesting(CastCaptionBuilder builder) {
    prepareAirPlayGeneratedCaptionsForTesting_ = std::move(builder);
  }

 private:
  friend class PictureInPicture;  // tells `pip` when its window opens or closes
  PlayerModel(std::shared_ptr<CaptionProvider> captions, Environment environment);

  // Stores `value` and tells its field unless it equals the stored one.
  template <class T>
  void store(T& field, T value, Field which) {
    if (field == value) return;
    field = std::move(value);
    changes_.tell(which);
  }
  // For types without equality: always tells.
  template <class T>
  void assign(T& field, T value, Field which) {
    field = std::move(value);
    changes_.tell(which);
  }
  // Spawns a main-actor task counted in pendingWork.
  template <class Body>
  Task spawnWork(Body body) {
    ++pendingWork_;
    return platform::async::spawn(mainActor_.executor(),
                                  [weak = weak_from_this(), body = std::move(body)]() mutable -> Async<void> {
                                    co_await body();
                                    if (const auto self = weak.lock()) --self->pendingWork_;
                                  });
  }

  void install(std::shared_ptr<PlayerEngine> engine, double at, bool playing);
  void teardown();
  void tick(double seconds);
  void engineState(const PlaybackEngineState& state);
  void openFailed(const std::string& description);
  void cancelRetry();
  static Async<void> runRetry(std::weak_ptr<PlayerModel> weak, ReopenSource hook, std::shared_ptr<ByteSource> previous,
                              RetryPoint point, int generation);
  void clearEmbeddedSubtitles();
  void setEmbeddedSubtitle(std::optional<int> stream);
  static Async<void> loadSubtitles(std::weak_ptr<PlayerModel> weak, int generation,
                                   std::optional<JellyfinSession> session, std::optional<std::string> itemID,
                                   std::optional<std::string> sourceID, std::optional<JellyfinSubtitleTrack> track,
                                   std::shared_ptr<ByteSource> source, int stream);
  void subtitlesLoaded(int generation, std::optional<EmbeddedSubtitleTimeline> timeline, const std::string& failure);
  void clearExtras();
  void detectTrackLanguages(const PlayerEngine& engine);
  void recordTrackLanguage();
  void changeInterruption(const std::function<void(PlaybackInterruptionPolicy&)>& change);
  void countToggle(bool toPlaying);
  void tellChoice();

  // video AirPlay
  bool airPlayCurrent(int generation, const std::shared_ptr<PlayerEngine>& engine) const;
  // Runs the hand-off's one-shot release, counted in pendingWork until it ended.
  void releaseAirPlay(VideoAirPlayCleanup& cleanup);
  // finishVideoAirPlay, resuming at `from` when given.
  void endVideoAirPlay(bool resumeLocal, std::optional<bool> playingOverride, std::optional<double> from);
  static Async<void> runAirPlayPreparation(std::shared_ptr<PlayerModel> self, VideoCastSource hook,
                                           std::shared_ptr<PlayerEngine> engine, bool compatibility,
                                           std::shared_ptr<AirPlayCaptionOwnership> ownership, int generation,
                                           double at, std::shared_ptr<VideoAirPlaySession> session);
  void airPlayPreparationFailed(const VideoCastFailure& failure, int generation,
                                const std::shared_ptr<PlayerEngine>& engine);
  void commitVideoAirPlay(const std::shared_ptr<VideoAirPlaySession>& session, const VideoAirPlayInput& input);
  void observeAirPlayEnd(const std::shared_ptr<VideoAirPlaySession>& session);
  static Async<void> runAirPlayClock(std::weak_ptr<PlayerModel> weak, std::weak_ptr<VideoAirPlaySession> session);
  // The URL the native player opens: a generated caption rendition's, or the input's own. Fails
  // only with a cancellation, when its result is no longer wanted.
  Async<std::expected<std::string, platform::async::CancellationError>> prepareAirPlayCaptions(
      const VideoAirPlayInput& input, std::shared_ptr<PlayerEngine> engine, double at,
      std::shared_ptr<AirPlayCaptionOwnership> ownership);
  // The rendition for the caption choice: the lanes, then the rendition over the input (or the
  // test's builder); counted in pendingWork while it runs.
  static Async<std::expected<std::shared_ptr<AirPlayGeneratedCaptions>, AirPlayGeneratedCaptions::Error>>
  buildAirPlayCaptions(std::shared_ptr<PlayerModel> self, std::shared_ptr<PlayerEngine> engine, CaptionChoice choice,
                       VideoAirPlayInput input, double at, int generation, std::uint64_t revision);
  // After a caption change while a session is active: a new rendition, and the native player
  // reloaded on it at the same position and play state.
  void refreshAirPlayCaptions();
  static Async<void> runAirPlayCaptionRefresh(std::weak_ptr<PlayerModel> weak, std::weak_ptr<VideoAirPlaySession> followed,
                                              std::weak_ptr<PlayerEngine> playing, VideoAirPlayInput input,
                                              std::shared_ptr<AirPlayCaptionOwnership> ownership, int generation,
                                              std::uint64_t revision);
  // One or two lanes for the choice over the engine's title; none survives a failure.
  Async<std::expected<std::vector<std::shared_ptr<AirPlayCaptionEngine>>, AirPlayGeneratedCaptions::Error>>
  makeAirPlayCaptionLanes(std::shared_ptr<PlayerEngine> engine, CaptionChoice choice);
  Async<std::expected<std::shared_ptr<AirPlayCaptionEngine>, AirPlayGeneratedCaptions::Error>> makeAirPlayCaptionLane(
      std::string name, std::shared_ptr<ByteSource> source, std::optional<int> stream,
      std::optional<engine::CaptionLanguage> sourceLanguage, std::vector<engine::CaptionLanguage> targets,
      engine::CaptionEngineKind kind, CaptionChoice shown);
  void airPlaySeek(double to, std::optional<bool> playing);

  // captions
  engine::CaptionEngineKind engineKindSetting() const;
  std::optional<int> captionTrack(const PlayerEngine& engine) const;
  std::optional<int> resolve(const CaptionTrackRef& ref, const PlayerEngine& engine) const;
  std::optional<int> secondaryTrack(const std::optional<CaptionChoice>& choice, const PlayerEngine& engine) const;
  void startSession(const std::shared_ptr<PlayerEngine>& engine, std::optional<engine::CaptionLanguage> target);
  void stopSession();
  void sessionFailed(const std::optional<engine::CaptionError>& error, int generation);
  // A provider's refusal shows its message and offer; any other failure "captions unavailable: …".
  void show(const CaptionUnavailable& unavailable);
  void showFailure(const std::string& description);
  bool onAirPlay() const;
  void captionPresentationDidChange();
  void syncSecondary(const std::optional<CaptionChoice>& choice, const std::shared_ptr<PlayerEngine>& engine);
  void stopSecondary();
  // Keeps a stopped session's loop in sight until it ends, for the destructor.
  void retire(const std::shared_ptr<CaptionSession>& session);
  static Async<void> runSessionStart(std::weak_ptr<PlayerModel> weak, std::weak_ptr<PlayerEngine> playing,
                                     std::shared_ptr<ByteSource> source, std::optional<int> stream,
                                     std::optional<engine::CaptionLanguage> sourceLanguage,
                                     std::vector<engine::CaptionLanguage> targets, int generation,
                                     platform::Clock::Instant started);
  static Async<void> runSecondaryStart(std::weak_ptr<PlayerModel> weak, std::weak_ptr<PlayerEngine> playing,
                                       int stream, std::optional<engine::CaptionLanguage> sourceLanguage);

  Environment environment_;
  platform::async::MainActor& mainActor_;
  platform::ChangeSignal<Field> changes_;
  int pendingWork_ = 0;
  std::vector<std::weak_ptr<CaptionSession>> retiredSessions_;

  std::shared_ptr<PlayerEngine> engine_;
  std::string title_;
  PlaybackEngineState state_{};
  double time_ = 0;
  double watchedSeconds_ = 0;
  double maxWatched_ = 0;
  bool reachedEnd_ = false;
  std::optional<double> lastTick_;
  bool filled_ = false;
  bool isMuted_ = false;
  float volume_ = 1.0F;
  std::optional<std::string> openError_;
  std::optional<CaptionChoice> captions_;
  std::shared_ptr<CaptionSession> session_;
  std::optional<int> embeddedSubtitleStream_;
  std::optional<EmbeddedSubtitleTimeline> embeddedSubtitleTimeline_;
  std::optional<std::string> embeddedSubtitleNote_;
  std::optional<Task> embeddedSubtitleTask_;
  int embeddedSubtitleGeneration_ = 0;
  std::optional<JellyfinSession> serverSubtitleSession_;
  std::optional<std::string> serverSubtitleItemID_;
  std::optional<std::string> serverSubtitleSourceID_;
  std::shared_ptr<ByteSource> serverSubtitleSource_;
  std::vector<JellyfinSubtitleTrack> serverSubtitleCatalog_;
  std::optional<std::string> captionNote_;
  std::optional<CaptionOffer> captionOffer_;
  std::optional<std::string> captionSource_;
  std::vector<Chapter> chapters_;
  std::shared_ptr<ThumbnailSource> thumbnails_;
  std::optional<CaptionInput> captionInput_;
  std::vector<MediaSegment> segments_;
  std::optional<UpNext> upNext_;
  Action onPreviousEpisode_;
  Action onNextEpisode_;
  bool hasPreviousEpisode_ = false;
  bool hasNextEpisode_ = false;
  double rampRate_ = 0;
  std::optional<Task> rampTask_;
  bool rampWasPlaying_ = false;
  std::optional<std::string> mediaKey_;
  std::map<int, TrackLanguage> trackLanguages_;
  std::vector<Quality> qualities_;
  std::optional<Quality> quality_;
  QualityAction onQuality_;
  std::shared_ptr<ByteSource> extrasSource_;
  std::shared_ptr<CaptionProvider> provider_;
  std::optional<engine::CaptionLanguage> sessionTarget_;
  std::optional<int> sessionStream_;
  bool sessionDetects_ = false;
  std::optional<Task> sessionTask_;
  int sessionGeneration_ = 0;
  PlayerEngine::TimeToken timeToken_;
  double openPosition_ = 0;
  Checkpoint onPlaybackCheckpoint_;
  int openGeneration_ = 0;
  platform::Logger log_{"org.tamsel.player", "ui"};
  std::shared_ptr<VideoAirPlaySession> videoAirPlaySession_;
  bool videoAirPlayPreparing_ = false;
  std::uint64_t airPlayCaptionRevision_ = 0;
  std::optional<std::string> videoAirPlayError_;
  std::optional<VideoAirPlayInput::Delivery> videoAirPlayDelivery_;
  VideoCastSource prepareVideoAirPlaySource_;
  VideoCastSource prepareCompatibilityVideoAirPlaySource_;
  int airPlayGeneration_ = 0;
  std::shared_ptr<VideoAirPlaySession> airPlayCandidate_;
  std::shared_ptr<VideoAirPlayCleanup> airPlayCleanup_;
  std::optional<Task> airPlayPreparation_;
  std::optional<Task> airPlayClock_;
  platform::cast::CastPlayer::EndToken airPlayEndToken_;
  bool airPlayResume_ = false;
  std::optional<VideoAirPlayInput> airPlayInput_;
  std::shared_ptr<AirPlayCaptionOwnership> airPlayCaptionOwnership_;
  std::optional<CastRestore> airPlayCaptionRestore_;
  std::shared_ptr<AirPlayCaptionPreparation> airPlayCaptionPreparation_;
  std::optional<Task> airPlayCaptionTask_;
  CastCaptionBuilder prepareAirPlayGeneratedCaptionsForTesting_;
  ReopenSource reopenSource_;
  SourceReopened onSourceReopened_;
  std::shared_ptr<ByteSource> retrySource_;
  std::optional<RetryPoint> retryPoint_;
  bool isRetrying_ = false;
  std::shared_ptr<PictureInPicture> pip_;
  std::optional<Task> retryTask_;
  ChoiceHook onChoice_;
  int choiceRevision_ = 0;
  bool captionsSwapped_ = false;
  PlaybackInterruptionPolicy playbackInterruption_{};
  Toggle toggles_{};
  float speed_ = 1.0F;
  std::shared_ptr<CaptionSession> secondarySession_;
  std::optional<Task> secondaryTask_;
  std::optional<int> secondaryStream_;
  std::optional<std::string> originalLanguage_;
  engine::CaptionEngineKind captionEngine_ = engine::CaptionEngineKind::segments;
};

}  // namespace tamsel::player
