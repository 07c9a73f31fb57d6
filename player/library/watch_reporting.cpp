// Watch reporting: the sampling loop of the title playing, the report payloads, the outbox's
// transport to the server, the replay of what earlier runs left and the library's report log.
#include <cmath>
#include <limits>
#include <mutex>

#include "platform/async/sleep.h"
#include "platform/os/crypto.h"
#include "player/captions/launch_overrides.h"
#include "player/client/jellyfin_accounts.h"
#include "player/library/media_library.h"
#include "player/library/now_playing_bridge.h"
#include "player/library/report_events.h"
#include "player/library/shared_outbox_file.h"
#include "player/model/player_model.h"
#include "player/model/watch_report.h"
#include "player/session/jellyfin_session_calls.h"

namespace tamsel::player {

namespace async = platform::async;

namespace {

std::mutex sinkLock;
ReportEvents::Sink& sinkSlot() {
  static ReportEvents::Sink sink;
  return sink;
}

constexpr double samplingPeriod = 0.5;
constexpr double progressPeriod = 10;

// Seconds as 100 ns ticks, halves away from zero; a position that does not fit never reaches the
// server (the outbox refuses it), so it only must not trap here.
std::int64_t ticksOf(double seconds) {
  const double ticks = std::round(seconds * 10'000'000.0);
  if (!std::isfinite(ticks) || std::fabs(ticks) >= 9.2e18) return 0;
  return static_cast<std::int64_t>(ticks);
}

bool reportingOff(const LaunchOverrides* overrides) {
  return overrides && overrides->value("report") == std::optional<std::string>("0");
}


}  // namespace

void ReportEvents::setSink(Sink sink) {
  const std::lock_guard guard(sinkLock);
  sinkSlot() = std::move(sink);
}

void ReportEvents::send(const std::string& line) {
  Sink sink;
  {
    const std::lock_guard guard(sinkLock);
    sink = sinkSlot();
  }
  if (sink) sink("REPORT " + line);
}

void MediaLibrary::report(const std::string& message) const {
  log_.info(message);
  ReportEvents::send(message);
}

std::string MediaLibrary::reportScope(const std::string& server, const std::string& user) {
  const std::string text = server + "\n" + user;
  const auto digest = platform::sha256(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  return platform::hexText(digest);
}

PendingWatchReports& MediaLibrary::watchOutbox() {
  if (!watchOutbox_) {
    // Other player processes of this user write the same file.
    auto file = std::make_shared<SharedOutboxFile>(environment_.outboxFile);
    std::weak_ptr<MediaLibrary> weak = weak_from_this();
    watchOutbox_ = PendingWatchReports::make(
        file->read(), environment_.now,
        [file](std::string_view bytes) { return file->save(bytes); },
        [weak](const std::string& line) {
          if (const auto self = weak.lock()) self->report(line);
        },
        *environment_.mainActor, *environment_.clock);
  }
  return *watchOutbox_;
}

PendingWatchReports::Payload MediaLibrary::reportPayload(const NowPlaying& record, std::optional<double> position) const {
  const auto& player = *player_;
  const double at = position ? *position
                             : WatchReport::stopPosition(player.reachedEnd(), player.time(), player.maxWatched(),
                                                         player.openPosition());
  std::string method = record.playMethod;
  // While the receiver plays, the server sees the AirPlay stream's method (no delivery: a transcode).
  if (player.videoAirPlaySession())
    method = player.videoAirPlayDelivery() ? std::string(playMethod(*player.videoAirPlayDelivery())) : "Transcode";
  std::optional<int> audio;
  if (player.engine()) audio = player.engine()->audioStream();
  return {.scope = reportScope(record.session.client.server(), record.session.userId),
          .item = record.item.id,
          .source = record.sourceId,
          .session = record.playSessionId,
          .position = at,
          .paused = player.state().kind != PlaybackEngineState::Kind::playing,
          .audio = audio,
          .method = method};
}

PendingWatchReports::Transport MediaLibrary::reportTransport() {
  return [weak = weak_from_this()](PendingWatchReports::Event event, PendingWatchReports::Payload payload)
             -> async::Async<std::expected<bool, PendingWatchReports::TransportFailure>> {
    const auto self = weak.lock();
    if (!self) co_return false;
    const JellyfinAccount* account = nullptr;
    for (const auto& candidate : self->accounts_.accounts())
      if (reportScope(candidate.server, candidate.userId) == payload.scope) {
        account = &candidate;
        break;
      }
    if (!account) co_return false;
    const JellyfinClient client(account->server, self->accounts_.identity(), self->environment_.reportSession);
    const JellyfinSessionCalls calls(JellyfinSession{client, account->userId, account->token},
                                     *self->environment_.cache);
    JellyfinSessionCalls::Progress progress{.itemId = payload.item,
                                            .mediaSourceId = payload.source,
                                            .playSessionId = payload.session,
                                            .positionTicks = ticksOf(payload.position),
                                            .isPaused = payload.paused,
                                            .canSeek = true,
                                            .playMethod = payload.method};
    if (payload.audio) progress.audioStreamIndex = *payload.audio;
    JellyfinResult<void> sent;
    switch (event) {
      case PendingWatchReports::Event::start: sent = co_await calls.reportStart(progress); break;
      case PendingWatchReports::Event::progress: sent = co_await calls.reportProgress(progress); break;
      case PendingWatchReports::Event::stop: sent = co_await calls.reportStopped(progress); break;
    }
    if (!sent)
      co_return std::unexpected(PendingWatchReports::TransportFailure{.cancelled = async::isCancelled(),
                                                                      .description = sent.error().description()});
    co_return true;
  };
}

void MediaLibrary::replayPendingReports() {
  if (reportingOff(environment_.overrides)) return;
  watchOutbox().replay(reportTransport());
}

void MediaLibrary::startReporting(const NowPlaying& record) {
  if (reporter_) reporter_->cancel();
  setReportingOwner(std::nullopt);
  setReportingPlaying(std::nullopt);
  if (reportingOff(environment_.overrides)) {
    report("reporting off (-report 0)");
    return;
  }
  const auto owner = platform::Uuid::random();
  setReportingOwner(owner);
  setReportingPlaying(record);
  watchOutbox().setTransport(reportTransport());
  setReporter(spawnWork([weak = weak_from_this(), owner, record] { return sample(weak, owner, record); }));
}

async::Async<void> MediaLibrary::sample(std::weak_ptr<MediaLibrary> weak, platform::Uuid owner, NowPlaying record) {
  const auto self = weak.lock();
  if (!self) co_return;
  auto& clock = *self->environment_.clock;
  const auto current = [&] { return !async::isCancelled() && self->reportingOwner_ == owner; };
  while (current() && !WatchReport::shouldStart(self->player_->watchedSeconds())) {
    if (!co_await async::sleep(platform::Clock::durationOf(samplingPeriod), clock)) co_return;
  }
  while (current()) {
    self->watchOutbox().enqueue(self->reportPayload(record, std::nullopt), false);
    if (!co_await async::sleep(platform::Clock::durationOf(progressPeriod), clock)) co_return;
  }
}

void MediaLibrary::queueFinalReport() {
  if (!reportingPlaying_) return;
  const auto outcome = WatchReport::stopOutcome(true, reportingOwner_.has_value(),
                                                WatchReport::shouldStart(player_->watchedSeconds()));
  if (outcome == WatchReport::StopOutcome::reportStopped) {
    watchOutbox().enqueue(reportPayload(*reportingPlaying_, std::nullopt), true);
    report("stop queued after genuine playback; delivery pending");
  } else {
    report("closed without genuine playback or reporting disabled → no report");
  }
}

void MediaLibrary::endEncoding(const NowPlaying& record, std::string playSessionId, bool reportFailure) {
  spawnWork([weak = weak_from_this(), calls = JellyfinSessionCalls(record.session, *environment_.cache),
             id = std::move(playSessionId), reportFailure]() -> async::Async<void> {
    const auto stopped = co_await calls.stopVideoAirPlay(id);
    if (!stopped && reportFailure)
      if (const auto self = weak.lock()) self->report("encoding cleanup not acknowledged");
  });
}

async::Async<void> MediaLibrary::stopPlayback() {
  ++playbackGeneration_;
  changes_.tell(Field::playbackGeneration);
  if (reporter_) {
    reporter_->cancel();
    setReporter(std::nullopt);
  }
  if (nowPlaying_ && player_->engine() && onStoppedFrame_)
    if (const auto frame = player_->engine()->displayedFrame(1920)) onStoppedFrame_(nowPlaying_->item, *frame);
  queueFinalReport();
  if (nowPlaying_ && nowPlaying_->playMethod == "Transcode") endEncoding(*nowPlaying_, nowPlaying_->playSessionId, true);
  setReportingOwner(std::nullopt);
  setReportingPlaying(std::nullopt);
  setNowPlaying(std::nullopt);
  player_->close();
  nowPlayingBridge_->end();
  setShowsPlayer(false);
  co_return;
}

}  // namespace tamsel::player
