// Playing a media-server title: stop what plays, fetch the item's sources when it lacks them,
// decide the audio track, open the direct stream (and a server transcode for a capped quality),
// open the player on it, then install the hooks through which the player reopens, remembers
// choices, changes quality and moves between episodes, the server extras, the now-playing entry
// and watch reporting. A newer play or a stop advances playbackGeneration; this call then ends at
// its next check without touching the library.
#include <cmath>
#include <variant>

#include "player/library/audio_decision.h"
#include "player/library/media_library.h"
#include "player/library/now_playing_bridge.h"
#include "player/library/report_events.h"
#include "player/model/player_model.h"
#include "player/playback/http_byte_source.h"
#include "player/playback/playlist_source.h"
#include "player/session/jellyfin_session_calls.h"
#include "player/session/playback_memory.h"
#include "player/session/player_preferences.h"

namespace tamsel::player {

namespace async = platform::async;

namespace {

constexpr std::int64_t directCacheBytes = 64 << 20;
constexpr int directReadAhead = 4;
constexpr double ticksPerSecond = 10'000'000.0;

std::string describe(const HTTPSourceFailure& failure) {
  return std::visit([](const auto& error) { return error.description(); }, failure);
}

// The failure as the player shows it: the transport's in plain words.
std::string userText(const HTTPSourceFailure& failure) {
  if (const auto* transport = std::get_if<platform::HttpError>(&failure)) return transport->userText();
  return describe(failure);
}

std::string segmentName(MediaSegment::Kind kind) {
  switch (kind) {
    case MediaSegment::Kind::intro: return "Intro";
    case MediaSegment::Kind::outro: return "Outro";
    case MediaSegment::Kind::recap: return "Recap";
    case MediaSegment::Kind::preview: return "Preview";
    case MediaSegment::Kind::commercial: return "Commercial";
    case MediaSegment::Kind::unknown: return "Unknown";
  }
  return "Unknown";
}

std::optional<std::string> primaryArtwork(const JellyfinSession& session, const JellyfinItem& item,
                                          std::string_view maxWidth) {
  if (!item.imageTags) return std::nullopt;
  const auto tag = item.imageTags->find("Primary");
  if (tag == item.imageTags->end()) return std::nullopt;
  return session.client.url(requestPath({"Items", item.id, "Images", "Primary"}),
                            {{"tag", tag->second}, {"maxWidth", std::string(maxWidth)}});
}

std::string hostOf(const std::string& server) {
  const auto scheme = server.find("://");
  if (scheme == std::string::npos) return "server";
  auto host = server.substr(scheme + 3);
  host = host.substr(0, host.find_first_of("/?#"));
  if (const auto at = host.rfind('@'); at != std::string::npos) host = host.substr(at + 1);
  if (host.starts_with('[')) host = host.substr(1, host.find(']') - 1);
  else host = host.substr(0, host.find(':'));
  return host.empty() ? "server" : host;
}

// The server's AirPlay stream for the title: the receiver fetches it by itself, and the hand-off's
// release ends that encoding (its errors ignored, as every encoding clean-up's are).
PlayerModel::JellyfinVideoCastSource airPlayPreparation(JellyfinSessionCalls calls, JellyfinItem item,
                                                           std::optional<JellyfinMediaSource> source) {
  return [calls = std::move(calls), item = std::move(item), source = std::move(source)](
             std::optional<int> audioStream,
             JellyfinVideoAirPlayMode mode) -> async::Async<std::expected<VideoAirPlayInput, VideoCastFailure>> {
    std::optional<std::int64_t> audio;
    if (audioStream) audio = *audioStream;
    auto answer = co_await calls.prepareVideoAirPlay(item, source, audio, mode);
    if (!answer)
      co_return std::unexpected(std::visit([](const auto& error) { return VideoCastFailure(error); }, answer.error()));
    VideoAirPlayInput::Cleanup cleanup = [calls, id = answer->playSessionId]() -> async::Async<void> {
      co_await calls.stopVideoAirPlay(id);
    };
    co_return VideoAirPlayInput{.url = answer->url,
                                .cleanup = std::move(cleanup),
                                .delivery = mode == JellyfinVideoAirPlayMode::native
                                                ? VideoAirPlayInput::Delivery::serverStreaming
                                                : VideoAirPlayInput::Delivery::serverCompatibility};
  };
}

}  // namespace

struct MediaLibrary::PlayRun {
  int generation = 0;
  JellyfinItem item;
  JellyfinSession session;
  std::optional<JellyfinMediaSource> source;
  JellyfinSessionCalls::Stream stream;
  double start = 0;
  std::string memoryKey;
  int revision = 0;
  std::optional<TitleChoices> remembered;
  std::optional<int> audio;
  std::vector<Quality> qualities;
  std::optional<std::int64_t> cap;  // a capped quality's bitrate
};

async::Async<void> MediaLibrary::play(JellyfinItem item, JellyfinSession session, std::optional<double> from,
                                      Quality quality) {
  return playTitle(shared_from_this(), std::move(item), std::move(session), from, quality);
}

async::Async<void> MediaLibrary::play(JellyfinItem item, JellyfinSession session, std::optional<double> from) {
  return playTitle(shared_from_this(), std::move(item), std::move(session), from, quality_);
}

async::Async<void> MediaLibrary::playTitle(std::shared_ptr<MediaLibrary> self, JellyfinItem item,
                                           JellyfinSession session, std::optional<double> from, Quality quality) {
  co_await self->stopPlayback();
  PlayRun run{.generation = self->playbackGeneration_, .item = std::move(item), .session = std::move(session)};
  self->setPlayError(std::nullopt);
  self->setShowsPlayer(true);
  const auto current = [&] { return self->playbackGeneration_ == run.generation; };
  // The log keeps the full description; the player shows `shown` (the description by default).
  const auto fail = [&](const std::string& description, std::optional<std::string> shown = std::nullopt) {
    if (!current()) return;
    self->log_.error("play " + run.item.id + ": " + description);
    self->setPlayError(shown.value_or(description));
    self->setNowPlaying(std::nullopt);
  };
  const JellyfinSessionCalls calls(run.session, *self->environment_.cache);
  auto& player = *self->player_;

  if (!run.item.mediaSources) {
    auto fetched = co_await calls.item(run.item.id);
    if (!fetched) {
      fail(fetched.error().description(), fetched.error().userText());
      co_return;
    }
    run.item = std::move(*fetched);
  }
  if (!current()) co_return;
  if (run.item.mediaSources && !run.item.mediaSources->empty()) run.source = run.item.mediaSources->front();
  run.stream = calls.stream(run.item, run.source);
  if (from) run.start = *from;
  else if (run.item.userData && run.item.userData->playbackPositionTicks)
    run.start = static_cast<double>(*run.item.userData->playbackPositionTicks) / ticksPerSecond;

  const auto& preferences = *self->environment_.preferences;
  const auto tmdb = preferences.tmdbLookup();
  self->report("open " + run.item.id + " '" + title(run.item) + "' resume " +
               std::to_string(static_cast<std::int64_t>(std::trunc(run.start))) +
               " s; prefs asked=" + (preferences.asked() ? "true" : "false") +
               " audio=" + std::string(name(preferences.audio())) +
               " tmdb=" + (tmdb ? (*tmdb ? "true" : "false") : "unset"));

  NowPlaying record{.item = run.item,
                    .session = run.session,
                    .sourceId = run.source ? run.source->id : std::nullopt,
                    .playSessionId = platform::Uuid::random().uuidString()};
  run.memoryKey = PlaybackMemory::key(run.session.client.server(), run.item);
  run.revision = player.choiceRevision();
  co_await self->environment_.memory->prepare();
  if (!current()) co_return;
  run.remembered = self->environment_.memory->load(run.memoryKey);
  if (!run.remembered) run.remembered = self->environment_.memory->load("last");

  const auto candidates = serverAudioCandidates(run.item, run.source);
  const std::string mediaKey =
      hostOf(run.session.client.server()) + "/" + (record.sourceId ? *record.sourceId : run.item.id);
  // g++ 12: conditionals and braced values are built before the co_await, not inside it.
  std::optional<std::string> rememberedLanguage;
  if (run.remembered) rememberedLanguage = run.remembered->audioLanguage;
  std::optional<int> fallback;
  if (run.source && run.source->defaultAudioStreamIndex) fallback = static_cast<int>(*run.source->defaultAudioStreamIndex);
  const AudioEvidence evidence{self->environment_.preferences.get(), self->environment_.trackLanguages,
                               self->environment_.tmdb};
  const auto decision = co_await decideAudio(candidates, rememberedLanguage, run.item, calls, fallback, mediaKey,
                                             evidence);
  self->log_.info(decision.log);
  if (!current()) co_return;
  player.setOriginalLanguage(decision.original);
  if (run.remembered && run.remembered->audio) run.audio = run.remembered->audio->match(candidates);
  if (!run.audio && decision.pick) run.audio = decision.pick->index;

  player.setMediaKey(mediaKey);
  auto memory = self->environment_.memory;
  player.setOnChoice([memory, key = run.memoryKey](const TitleChoices& choices) { memory->save(choices, key); });
  player.restoreChoices(run.remembered, run.revision);

  const HTTPByteSource::Setup direct{.url = run.stream.url,
                                     .headers = run.stream.headers,
                                     .cacheBytes = directCacheBytes,
                                     .readAhead = directReadAhead,
                                     .client = self->environment_.urlSession.http,
                                     .clock = self->environment_.clock,
                                     .disk = self->environment_.blocks};
  auto opened = co_await HTTPByteSource::open(direct);
  if (!opened) {
    fail(describe(opened.error()), userText(opened.error()));
    co_return;
  }
  if (!current()) co_return;
  const std::shared_ptr<ByteSource> directSource = *opened;
  run.qualities = Quality::choices(run.source ? run.source->bitrate : std::nullopt);
  self->setQuality(quality.isOriginal() ? run.qualities.front() : quality);

  if (quality.isOriginal()) {
    self->setNowPlaying(record);
    player.setCaptionInput(std::nullopt);
    co_await player.open(directSource, title(run.item), run.audio, run.start, true);
  } else {
    run.cap = quality.bitrate.value_or(0);
    std::optional<std::int64_t> audioIndex;
    if (run.audio) audioIndex = *run.audio;
    auto answer = co_await calls.transcode(run.item, run.source, *run.cap, audioIndex, run.start);
    if (!answer) {
      fail(answer.error().description(), answer.error().userText());
      co_return;
    }
    if (!current()) {
      if (answer->playSessionId) self->endEncoding(record, *answer->playSessionId, false);
      co_return;
    }
    if (answer->playSessionId) record.playSessionId = *answer->playSessionId;
    record.playMethod = "Transcode";
    self->setNowPlaying(record);
    auto* http = self->environment_.urlSession.http;
    PlaylistSource::Headers headers(answer->headers.begin(), answer->headers.end());
    // The playlist fetch blocks its thread: it runs on the pool.
    auto fetch = async::detached([url = answer->url, headers, http]() -> async::Async<
                                     std::expected<std::shared_ptr<PlaylistOpener>, ByteSourceError>> {
      co_return PlaylistSource::http(url, headers, *http);
    });
    auto playlist = co_await fetch.value();
    if (!playlist) {
      if (current() && answer->playSessionId) self->endEncoding(record, *answer->playSessionId, false);
      fail(playlist.error().description());
      co_return;
    }
    if (!current()) co_return;
    player.setCaptionInput(CaptionInput{directSource, run.audio});
    self->log_.info("transcode " + Quality::rate(*run.cap) + ": session " + answer->playSessionId.value_or("-"));
    co_await player.open(*playlist, title(run.item), std::nullopt, run.start, true);
  }
  if (!current()) co_return;
  self->installTitleHooks(run);
  self->startReporting(*self->nowPlaying_);
}

void MediaLibrary::installTitleHooks(const PlayRun& run) {
  auto& player = *player_;
  const std::weak_ptr<MediaLibrary> weak = weak_from_this();
  player.adoptServerSubtitles(run.session, run.item, run.source);
  player.setOnSourceReopened([weak, run](const std::shared_ptr<ByteSource>&) {
    const auto self = weak.lock();
    if (self && self->playbackGeneration_ == run.generation)
      self->player_->adoptServerSubtitles(run.session, run.item, run.source);
  });
  if (!run.cap) {
    const HTTPByteSource::Setup direct{.url = run.stream.url,
                                       .headers = run.stream.headers,
                                       .cacheBytes = directCacheBytes,
                                       .readAhead = directReadAhead,
                                       .client = environment_.urlSession.http,
                                       .clock = environment_.clock,
                                       .disk = environment_.blocks};
    player.setReopenSource([direct](double) -> async::Async<std::expected<std::shared_ptr<ByteSource>, std::string>> {
      auto opened = co_await HTTPByteSource::open(direct);
      if (!opened) co_return std::unexpected(describe(opened.error()));
      co_return std::shared_ptr<ByteSource>(*opened);
    });
  } else {
    player.setReopenSource([weak, run](double at) -> async::Async<std::expected<std::shared_ptr<ByteSource>, std::string>> {
      auto self = weak.lock();
      if (!self || self->playbackGeneration_ != run.generation) co_return std::unexpected(std::string("cancelled"));
      const JellyfinSessionCalls calls(run.session, *self->environment_.cache);
      std::optional<std::int64_t> audioIndex;
      if (run.audio) audioIndex = *run.audio;
      auto answer = co_await calls.transcode(run.item, run.source, *run.cap, audioIndex, at);
      if (!answer) co_return std::unexpected(answer.error().description());
      const auto stale = [&] { return self->playbackGeneration_ != run.generation || async::isCancelled(); };
      if (stale()) {
        if (answer->playSessionId && self->nowPlaying_) self->endEncoding(*self->nowPlaying_, *answer->playSessionId, false);
        co_return std::unexpected(std::string("cancelled"));
      }
      auto* http = self->environment_.urlSession.http;
      PlaylistSource::Headers headers(answer->headers.begin(), answer->headers.end());
      auto fetch = async::detached([url = answer->url, headers, http]() -> async::Async<
                                       std::expected<std::shared_ptr<PlaylistOpener>, ByteSourceError>> {
        co_return PlaylistSource::http(url, headers, *http);
      });
      auto playlist = co_await fetch.value();
      const NowPlaying owner{.item = run.item, .session = run.session};
      if (!playlist) {
        if (answer->playSessionId) self->endEncoding(owner, *answer->playSessionId, false);
        co_return std::unexpected(playlist.error().description());
      }
      if (stale()) {
        if (answer->playSessionId) self->endEncoding(owner, *answer->playSessionId, false);
        co_return std::unexpected(std::string("cancelled"));
      }
      if (self->nowPlaying_ && answer->playSessionId && *answer->playSessionId != self->nowPlaying_->playSessionId) {
        auto record = *self->nowPlaying_;
        const auto previous = record.playSessionId;
        record.playSessionId = *answer->playSessionId;
        self->setNowPlaying(record);
        self->endEncoding(record, previous, false);
      }
      co_return std::shared_ptr<ByteSource>(*playlist);
    });
  }
  player.configureJellyfinVideoAirPlay(
      run.audio, !run.cap.has_value(),
      airPlayPreparation(JellyfinSessionCalls(run.session, *environment_.cache), run.item, run.source));
  player.restoreChoices(run.remembered, run.revision);
  player.setQualities(run.qualities, quality_);
  player.setOnQuality([weak, item = run.item, session = run.session](const Quality& quality) {
    const auto self = weak.lock();
    if (!self) return;
    const double at = self->player_->time();
    self->spawnWork([self, item, session, at, quality] { return self->play(item, session, at, quality); });
  });
  spawnWork([weak, session = run.session, item = run.item, generation = run.generation] {
    return loadServerExtras(weak, session, item, generation);
  });

  std::vector<Chapter> chapters;
  if (run.item.chapters)
    for (const auto& chapter : *run.item.chapters)
      if (chapter.startPositionTicks)
        chapters.push_back({static_cast<double>(*chapter.startPositionTicks) / ticksPerSecond, chapter.name});
  std::shared_ptr<ThumbnailSource> thumbnails;
  if (environment_.trickplay)
    thumbnails = environment_.trickplay(run.session, run.item, run.source ? run.source->id : std::nullopt, 480);
  player.adoptServerExtras(std::move(chapters), std::move(thumbnails));

  auto artwork = primaryArtwork(run.session, run.item, "600");
  if (!artwork)
    artwork = JellyfinSessionCalls(run.session, *environment_.cache)
                  .imageURL(run.item, JellyfinSessionCalls::ImageKind::backdrop, 600);
  if (run.item.type == "Episode")
    nowPlayingBridge_->begin(run.item.name.value_or(""), run.item.seriesName, artwork);
  else
    nowPlayingBridge_->begin(title(run.item), std::nullopt, artwork);
}

async::Async<void> MediaLibrary::loadServerExtras(std::weak_ptr<MediaLibrary> weak, JellyfinSession session,
                                                  JellyfinItem item, int generation) {
  JellyfinCache* cache = nullptr;
  if (const auto self = weak.lock()) cache = self->environment_.cache;
  if (!cache) co_return;
  const JellyfinSessionCalls calls(session, *cache);
  auto segments = co_await calls.mediaSegments(item.id);
  auto next = co_await calls.nextEpisode(item);
  auto previous = co_await calls.previousEpisode(item);
  const auto self = weak.lock();
  if (!self || self->playbackGeneration_ != generation || !self->nowPlaying_ || self->nowPlaying_->item.id != item.id)
    co_return;
  auto& player = *self->player_;
  const std::vector<MediaSegment> found = segments ? *segments : std::vector<MediaSegment>{};
  player.setSegments(found);
  const auto episodeAction = [&](const JellyfinResult<std::optional<JellyfinItem>>& episode) -> PlayerModel::Action {
    if (!episode || !*episode) return {};
    return [weak, session, target = **episode] {
      const auto library = weak.lock();
      if (!library) return;
      library->spawnWork([library, session, target] { return library->play(target, session, 0.0); });
    };
  };
  auto nextAction = episodeAction(next);
  player.setEpisodeNav(episodeAction(previous), nextAction);
  if (next && *next) {
    const auto& episode = **next;
    auto parts = title(episode);
    std::string detail;
    if (const auto cut = parts.find(" · "); cut != std::string::npos) detail = parts.substr(cut + std::string(" · ").size());
    player.setUpNext(UpNext{.title = episode.name.value_or(""),
                            .detail = detail,
                            .artwork = primaryArtwork(session, episode, "400"),
                            .play = nextAction});
  } else {
    player.setUpNext(std::nullopt);
  }
  std::string line;
  for (const auto& segment : found) {
    if (!line.empty()) line += ", ";
    line += segmentName(segment.kind) + " " + std::to_string(static_cast<std::int64_t>(std::trunc(segment.start))) +
            "–" + std::to_string(static_cast<std::int64_t>(std::trunc(segment.end)));
  }
  self->log_.info("segments " + line + "; next " + (next && *next ? (*next)->id : std::string("none")));
}

}  // namespace tamsel::player
