#pragma once
// MediaLibrary: the coordinator a host window makes once over its media-server sign-ins and its one
// PlayerModel. It keeps one ServerBrowser per server, the record of the server title playing
// (NowPlaying) and the flags the media root screen shows; it plays server titles and local files
// into the model, stops them, and reports what was watched to the server through a persisted outbox
// (PendingWatchReports) that survives quits and crashes.
//
// Observation: `changes()` tells a field after it was stored. Values with equality (flags, the
// generation, the quality, items by id, view lists by their ids) tell only when they differ; the
// now-playing record, the browser table and the reporter always tell.
//
// Threads: main actor only. Long work (the watch sampling loop, the outbox's delivery, a play's
// preparation) runs in main-actor tasks that hold the library weakly and compare
// `playbackGeneration`, so a stopped or superseded title's work does nothing. Destroying the
// library waits for nothing: its tasks end at their next check.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/async/async.h"
#include "platform/async/change_signal.h"
#include "platform/async/main_actor.h"
#include "platform/async/task.h"
#include "platform/os/clock.h"
#include "platform/os/logger.h"
#include "platform/os/uuid.h"
#include "player/client/jellyfin_account.h"
#include "player/client/jellyfin_cache.h"
#include "player/client/jellyfin_client.h"
#include "player/client/jellyfin_item.h"
#include "player/library/pending_watch_reports.h"
#include "player/library/stats_library.h"
#include "player/session/quality.h"

namespace tamsel::player {

class BlockDiskCache;
class ByteSource;
class JellyfinAccounts;
class LaunchOverrides;
class LibrarySearch;
class LocalPlaybackResume;
class NowPlayingBridge;
class PlaybackMemory;
class PlayerModel;
class PlayerPreferences;
class ThumbnailSource;
class TMDB;
class TrackLanguages;
struct Still;

enum class ServerBrowserField { views, error };

// The library views of one server for one sign-in.
class ServerBrowser : public std::enable_shared_from_this<ServerBrowser> {
 public:
  ServerBrowser(JellyfinAccount account, JellyfinSession session, JellyfinCache& cache);
  ~ServerBrowser();

  const JellyfinAccount& account() const { return account_; }
  const JellyfinSession& session() const { return session_; }
  LibrarySearch& search() const { return *search_; }
  const std::vector<JellyfinItem>& views() const { return views_; }
  const std::optional<std::string>& error() const { return error_; }
  platform::ChangeSignal<ServerBrowserField>& changes() { return changes_; }

  // Loads `views` (GET /UserViews, cached) unless they are loaded and `again` is false; a failure
  // sets `error` and keeps the views.
  platform::async::Async<void> loadViews(bool again);

 private:
  void setViews(std::vector<JellyfinItem> views);
  void setError(std::optional<std::string> error);

  JellyfinAccount account_;
  JellyfinSession session_;
  JellyfinCache& cache_;
  std::unique_ptr<LibrarySearch> search_;
  std::vector<JellyfinItem> views_;
  std::optional<std::string> error_;
  platform::ChangeSignal<ServerBrowserField> changes_;
};

enum class MediaLibraryField {
  nowPlaying, searchShown, openRequest, showsPlayer, playError, browsers, playbackGeneration, reporter,
  reportingOwner, reportingPlaying, quality,
};

// The host hands the library itself to the statistics sampler (PlayerStats) as its StatsLibrary.
class MediaLibrary : public StatsLibrary, public std::enable_shared_from_this<MediaLibrary> {
 public:
  using Field = MediaLibraryField;

  // The server title being played.
  struct NowPlaying {
    JellyfinItem item;
    JellyfinSession session;
    std::optional<std::string> sourceId;
    std::string playSessionId;  // a fresh UUID unless the server named one
    std::string playMethod = "DirectPlay";
    const std::string& delivery() const { return playMethod; }
  };

  // The server's scrub pictures of an item's media source at a width; none without trickplay.
  using TrickplayFactory = std::function<std::shared_ptr<ThumbnailSource>(
      const JellyfinSession&, const JellyfinItem&, const std::optional<std::string>& mediaSource, int maxWidth)>;
  using StoppedFrame = std::function<void(const JellyfinItem&, const Still&)>;  // the picture as PNG
  // The system now-playing entry over the model (the host's bridge; tests record).
  using BridgeFactory = std::function<std::shared_ptr<NowPlayingBridge>(std::shared_ptr<PlayerModel>)>;

  // What the library takes from its host; every pointer outlives the library.
  struct Environment {
    platform::async::MainActor* mainActor;
    platform::Clock* clock;                // sampling, report periods, the outbox's waits
    std::function<double()> now;           // wall time, seconds since 2001: the outbox's dates
    std::filesystem::path outboxFile;      // defaultOutboxFile() in the program
    const LaunchOverrides* overrides;      // "report" = "0" switches reporting off
    JellyfinURLSession urlSession;         // browsers and streams
    JellyfinURLSession reportSession;      // watch reports only
    JellyfinCache* cache;
    std::shared_ptr<PlaybackMemory> memory;
    std::shared_ptr<PlayerPreferences> preferences;
    TrackLanguages* trackLanguages;        // null: no detected languages
    const TMDB* tmdb;                      // null: no TMDB evidence
    LocalPlaybackResume* resume;           // local files' resume points
    BridgeFactory nowPlayingBridge;
    TrickplayFactory trickplay{};          // empty: no server scrub pictures
    BlockDiskCache* blocks = nullptr;      // remote blocks on disk (BlockDiskCache::shared()); null: none
    std::function<void()> installImageCache{};  // empty: the process's artwork cache (ArtworkCache)
  };

  // "pending-watch-reports.json" in the user's data folder under this build's bundle identifier.
  static std::filesystem::path defaultOutboxFile();

  // `init(accounts:player:)`: replays what an earlier run left in the outbox.
  static std::shared_ptr<MediaLibrary> make(JellyfinAccounts& accounts, std::shared_ptr<PlayerModel> player,
                                            Environment environment);
  ~MediaLibrary() override;
  MediaLibrary(const MediaLibrary&) = delete;
  MediaLibrary& operator=(const MediaLibrary&) = delete;

  platform::ChangeSignal<Field>& changes() { return changes_; }
  JellyfinAccounts& accounts() const { return accounts_; }
  const std::shared_ptr<PlayerModel>& player() const { return player_; }
  // The audio preference and the launch overrides the player screen's Audio & Subtitles panel reads.
  const std::shared_ptr<PlayerPreferences>& preferences() const { return environment_.preferences; }
  const LaunchOverrides* overrides() const { return environment_.overrides; }
  // Where the TMDB lookup reads the user's key; none without a lookup.
  std::optional<std::filesystem::path> tmdbKeyFile() const;
  const std::optional<NowPlaying>& nowPlaying() const { return nowPlaying_; }
  // StatsLibrary: the player, the now-playing session's client, the store's sign-ins.
  PlayerModel& playerModel() override { return *player_; }
  std::optional<JellyfinClient> nowPlayingClient() override;
  const std::vector<JellyfinAccount>& signIns() override;
  bool searchShown() const { return searchShown_; }
  void setSearchShown(bool shown);
  const std::optional<JellyfinItem>& openRequest() const { return openRequest_; }
  void setOpenRequest(std::optional<JellyfinItem> item);
  bool showsPlayer() const { return showsPlayer_; }
  const std::optional<std::string>& playError() const { return playError_; }
  int playbackGeneration() const { return playbackGeneration_; }
  const Quality& quality() const { return quality_; }
  const StoppedFrame& onStoppedFrame() const { return onStoppedFrame_; }
  void setOnStoppedFrame(StoppedFrame action) { onStoppedFrame_ = std::move(action); }

  // The browser of the account's server, made on first use (a second sign-in on the same server
  // address gets the first one's).
  std::shared_ptr<ServerBrowser> browser(const JellyfinAccount& account);
  // Forgets the server's browser and removes the sign-in.
  void signOut(const JellyfinAccount& account);
  // "Series · S1E2 · Name" for an episode with a series name, else the name.
  static std::string title(const JellyfinItem& item);

  // Plays a server title from `from` seconds (none: the server's resume point) at `quality`, or at
  // the library's quality. Never fails: a failure to start shows in `playError`.
  platform::async::Async<void> play(JellyfinItem item, JellyfinSession session, std::optional<double> from,
                                    Quality quality);
  platform::async::Async<void> play(JellyfinItem item, JellyfinSession session, std::optional<double> from);
  // Plays a file of this machine from its resume point.
  platform::async::Async<void> play(std::shared_ptr<ByteSource> file, std::string title);
  // Ends whatever plays; its effects are complete when it returns.
  platform::async::Async<void> stopPlayback();
  // Hands the outbox its transport and makes every pending report due now.
  void replayPendingReports();

  // Tasks of the library still running (plays, sampling, the outbox's worker, clean-ups): tests wait
  // for none before the surroundings go.
  int pendingWork() const { return pendingWork_; }

 // The account scope of a report: SHA-256 of the server address, a line feed and the user id, as
  // 64 lower-case hexadecimal digits. The token never enters it.
  static std::string reportScope(const std::string& server, const std::string& user);

 private:
  struct PlayRun;  // one call of play(item:…)
  MediaLibrary(JellyfinAccounts& accounts, std::shared_ptr<PlayerModel> player, Environment environment);

  void setNowPlaying(std::optional<NowPlaying> record);
  void setShowsPlayer(bool shown);
  void setPlayError(std::optional<std::string> error);
  void setQuality(Quality quality);
  void setReportingOwner(std::optional<platform::Uuid> owner);
  void setReportingPlaying(std::optional<NowPlaying> record);
  void setReporter(std::optional<platform::async::Task<void>> task);
  // A main-actor task counted in pendingWork.
  template <class Body>
  platform::async::Task<void> spawnWork(Body body);

  // watch reporting
  PendingWatchReports& watchOutbox();
  void startReporting(const NowPlaying& record);
  void queueFinalReport();
  PendingWatchReports::Payload reportPayload(const NowPlaying& record, std::optional<double> position) const;
  PendingWatchReports::Transport reportTransport();
  void report(const std::string& message) const;
  static platform::async::Async<void> sample(std::weak_ptr<MediaLibrary> weak, platform::Uuid owner, NowPlaying record);
  void endEncoding(const NowPlaying& record, std::string playSessionId, bool reportFailure);
  // playing
  static platform::async::Async<void> playTitle(std::shared_ptr<MediaLibrary> self, JellyfinItem item,
                                                JellyfinSession session, std::optional<double> from, Quality quality);
  static platform::async::Async<void> playFile(std::shared_ptr<MediaLibrary> self, std::shared_ptr<ByteSource> file,
                                               std::string title);
  void installTitleHooks(const PlayRun& run);
  static platform::async::Async<void> loadServerExtras(std::weak_ptr<MediaLibrary> weak, JellyfinSession session,
                                                       JellyfinItem item, int generation);

  JellyfinAccounts& accounts_;
  std::shared_ptr<PlayerModel> player_;
  Environment environment_;
  platform::ChangeSignal<Field> changes_;
  std::optional<NowPlaying> nowPlaying_;
  bool searchShown_ = false;
  std::optional<JellyfinItem> openRequest_;
  bool showsPlayer_ = false;
  std::optional<std::string> playError_;
  std::map<std::string, std::shared_ptr<ServerBrowser>> browsers_;
  std::shared_ptr<NowPlayingBridge> nowPlayingBridge_;
  int playbackGeneration_ = 0;
  std::optional<platform::async::Task<void>> reporter_;
  std::optional<platform::Uuid> reportingOwner_;
  std::optional<NowPlaying> reportingPlaying_;
  std::shared_ptr<PendingWatchReports> watchOutbox_;
  Quality quality_ = Quality::original(std::nullopt);
  StoppedFrame onStoppedFrame_;
  platform::Logger log_{"org.tamsel.player", "library"};
  int pendingWork_ = 0;
};

template <class Body>
platform::async::Task<void> MediaLibrary::spawnWork(Body body) {
  ++pendingWork_;
  return platform::async::spawn(environment_.mainActor->executor(),
                                [weak = weak_from_this(), body = std::move(body)]() mutable -> platform::async::Async<void> {
                                  co_await body();
                                  if (const auto self = weak.lock()) --self->pendingWork_;
                                });
}

}  // namespace tamsel::player
