#include "player/cast/cast_session.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cmath>
#include <utility>

#include "platform/async/continuation.h"
#include "platform/async/sleep.h"
#include "platform/async/task.h"
#include "player/playback/engine_records.h"

namespace tamsel::player {

namespace async = platform::async;
using platform::cast::CastError;
using platform::cast::CastItemStatus;

namespace {

constexpr auto pollInterval = std::chrono::milliseconds(20);
constexpr std::string_view generatedRenditionName = "Tamsel Captions";
// A cast asked for this close to the title's end (a tenth of a short title) starts at 0:00.
constexpr double endMargin = 3;

const char* flag(bool value) { return value ? "true" : "false"; }

// The URL's scheme, lowercased; empty when the URL has none.
std::string schemeOf(std::string_view url) {
  const auto colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return {};
  const std::string_view scheme = url.substr(0, colon);
  if (!std::isalpha(static_cast<unsigned char>(scheme.front()))) return {};
  std::string lowered;
  for (char c : scheme) {
    const auto byte = static_cast<unsigned char>(c);
    if (!std::isalnum(byte) && c != '+' && c != '-' && c != '.') return {};
    lowered.push_back(static_cast<char>(std::tolower(byte)));
  }
  return lowered;
}

}  // namespace

// One per prepare() that reaches its wait; only the first finish() counts.
struct VideoAirPlaySession::Preparation {
  Preparation(platform::cast::CastPlayer& player, async::CheckedContinuation<LoadResult> continuation)
      : player(player), continuation(std::move(continuation)) {}

  void finish(LoadResult result) {
    if (!continuation) return;
    auto resumption = std::move(*continuation);
    continuation.reset();
    if (worker) worker->cancel();
    if (deadline) deadline->cancel();
    worker.reset();
    deadline.reset();
    if (!result) {
      if (asset) player.cancelLoading();
      if (item) player.cancelPendingSeeks();
    }
    asset = false;
    item = false;
    resumption.resume(std::move(result));
  }

  platform::cast::CastPlayer& player;
  std::optional<async::CheckedContinuation<LoadResult>> continuation;
  std::optional<async::Task<>> worker;
  std::optional<async::Task<>> deadline;
  bool asset = false;
  bool item = false;
};

std::string_view VideoAirPlaySession::caseName(Failure failure) {
  switch (failure) {
    case Failure::unsupportedSource: return "unsupportedSource";
    case Failure::notPlayableVideo: return "notPlayableVideo";
    case Failure::preparationFailed: return "preparationFailed";
    case Failure::readinessTimedOut: return "readinessTimedOut";
    case Failure::seekFailed: return "seekFailed";
    case Failure::captionsUnavailable: return "captionsUnavailable";
  }
  return "";
}

std::string_view VideoAirPlaySession::description(Failure failure) {
  switch (failure) {
    case Failure::unsupportedSource: return "This source cannot be opened by the native video player.";
    case Failure::notPlayableVideo: return "This video is not supported by the native video player.";
    case Failure::preparationFailed: return "The native video player could not open this video.";
    case Failure::readinessTimedOut: return "The native video player did not become ready.";
    case Failure::seekFailed: return "The native video player could not restore the playback position.";
    case Failure::captionsUnavailable: return "Generated captions could not be selected for casting.";
  }
  return "";
}

std::shared_ptr<VideoAirPlaySession> VideoAirPlaySession::make(platform::cast::CastPlayer& player,
                                                               async::MainActor& main, platform::Clock& clock,
                                                               platform::Clock::Duration preparationTimeout) {
  return std::shared_ptr<VideoAirPlaySession>(new VideoAirPlaySession(player, main, clock, preparationTimeout));
}

VideoAirPlaySession::VideoAirPlaySession(platform::cast::CastPlayer& player, async::MainActor& main,
                                         platform::Clock& clock, platform::Clock::Duration preparationTimeout)
    : player_(player), main_(main), clock_(clock), preparationTimeout_(preparationTimeout) {
  player_.setExternalPlaybackAllowed(true);
}

VideoAirPlaySession::~VideoAirPlaySession() = default;

template <class T>
void VideoAirPlaySession::write(T& field, T value) {
  if (field == value) return;
  field = std::move(value);
  if (observer_) observer_();
}

void VideoAirPlaySession::log(std::string_view message) const {
  std::string line = "ENGINE ";
  line += message;
  PlaybackEvents::send(line);
}

std::string VideoAirPlaySession::elapsedSince(platform::Clock::Instant start) const {
  const double seconds = std::chrono::duration<double>(clock_.now() - start).count();
  char digits[32];
  const auto end = std::to_chars(digits, digits + sizeof digits, seconds).ptr;
  return std::string(digits, end) + " seconds";
}

bool VideoAirPlaySession::isStale(std::uint64_t token) const { return async::isCancelled() || generation_ != token; }

bool VideoAirPlaySession::playingIntent() const { return activated_ ? !player_.isPaused() : requestedPlaying_; }

void VideoAirPlaySession::dropLayer() {
  if (!hasLayer_) return;
  player_.detachLayer();
  hasLayer_ = false;
}

async::Async<std::expected<void, VideoAirPlaySession::PrepareError>> VideoAirPlaySession::prepare(
    PrepareRequest request) {
  auto hop = main_.enter();
  co_await hop;
  if (async::isCancelled()) co_return std::unexpected(async::CancellationError{});
  const auto self = shared_from_this();  // the owner may drop the session while this waits
  const auto start = clock_.now();
  log(std::string("AIRPLAY native begin generated=") + flag(request.generatedCaptions));
  auto steps = prepareSteps(std::move(request));
  auto result = co_await std::move(steps);
  log("AIRPLAY native end elapsed=" + elapsedSince(start));
  co_return result;
}

async::Async<std::expected<void, VideoAirPlaySession::PrepareError>> VideoAirPlaySession::prepareSteps(
    PrepareRequest request) {
  stop();
  write(state_, State::preparing);
  const std::uint64_t token = generation_;
  const bool generated = request.generatedCaptions;
  write(requestedPlaying_, request.playing);
  write(requestedRate_, std::isfinite(request.rate) && request.rate > 0 ? request.rate : 1.0f);
  player_.setVolume(std::isfinite(request.volume) ? std::clamp(request.volume, 0.0f, 1.0f) : 1.0f);
  player_.setMuted(true);  // silent until ready

  const std::string scheme = schemeOf(request.url);
  if (scheme != "file" && scheme != "https" && scheme != "http") co_return failWith(Failure::unsupportedSource, token);

  dropLayer();
  player_.attachLayer(640, 360);
  hasLayer_ = true;

  const bool muted = request.muted;
  std::weak_ptr<VideoAirPlaySession> weak = weak_from_this();
  async::Executor main = main_.executor();
  // Temporaries stay out of co_await expressions: g++ 12 can destroy them twice.
  std::function<void()> onCancel = [weak, token, main] {
    async::spawn(main, [weak, token]() -> async::Async<void> {
      const auto session = weak.lock();
      if (session && session->generation_ == token && session->preparation_) {
        session->preparation_->finish(std::unexpected(async::CancellationError{}));
      }
      co_return;
    });
  };
  async::Async<LoadResult> operation = waitForPreparation(std::move(request), token);
  auto guarded = async::withCancellationHandler(std::move(operation), std::move(onCancel));
  LoadResult waited = co_await std::move(guarded);
  if (waited && isStale(token)) waited = std::unexpected(async::CancellationError{});
  if (!waited) co_return failWith(std::move(waited.error()), token);

  write(preparation_, std::shared_ptr<Preparation>());
  player_.setMuted(muted);
  write(state_, State::ready);
  log(std::string("AIRPLAY native ready generated=") + flag(generated));
  co_return std::expected<void, PrepareError>();
}

std::expected<void, VideoAirPlaySession::PrepareError> VideoAirPlaySession::failWith(LoadError error,
                                                                                    std::uint64_t token) {
  const std::unexpected<PrepareError> cancelled{async::CancellationError{}};
  if (generation_ != token) return cancelled;  // superseded: the newer call owns the session
  write(preparation_, std::shared_ptr<Preparation>());
  if (std::holds_alternative<async::CancellationError>(error) || async::isCancelled()) {
    stop();
    return cancelled;
  }
  const Failure reason = std::holds_alternative<Failure>(error) ? std::get<Failure>(error) : Failure::preparationFailed;
  log(std::string("AIRPLAY native failed reason=") + std::string(caseName(reason)));
  player_.pause();
  dropLayer();
  player_.clearItem();
  write(duration_, std::optional<double>());
  write(requestedPlaying_, false);
  write(failure_, std::optional<Failure>(reason));
  write(state_, State::failed);
  return std::unexpected(PrepareError(reason));
}

async::Async<VideoAirPlaySession::LoadResult> VideoAirPlaySession::waitForPreparation(PrepareRequest request,
                                                                                     std::uint64_t token) {
  if (async::isCancelled()) co_return std::unexpected(async::CancellationError{});
  auto begin = [&](async::CheckedContinuation<LoadResult> resume) {
    auto pending = std::make_shared<Preparation>(player_, std::move(resume));
    write(preparation_, pending);
    pending->worker = async::spawn(main_.executor(), work(weak_from_this(), pending, std::move(request), token));
    pending->deadline = async::spawn(main_.executor(), enforceDeadline(pending, clock_, preparationTimeout_));
  };
  auto finished = async::withCheckedContinuation<LoadResult>(std::move(begin));
  LoadResult result = co_await finished;
  co_return result;
}

async::Async<void> VideoAirPlaySession::work(std::weak_ptr<VideoAirPlaySession> weak,
                                             std::shared_ptr<Preparation> pending, PrepareRequest request,
                                             std::uint64_t token) {
  const auto session = weak.lock();
  if (!session) {
    pending->finish(std::unexpected(async::CancellationError{}));
    co_return;
  }
  auto loading = session->load(std::move(request), token, *pending);
  LoadResult loaded = co_await std::move(loading);
  if (loaded && session->isStale(token)) loaded = std::unexpected(async::CancellationError{});
  pending->finish(std::move(loaded));
}

async::Async<void> VideoAirPlaySession::enforceDeadline(std::shared_ptr<Preparation> pending, platform::Clock& clock,
                                                        platform::Clock::Duration timeout) {
  const auto slept = co_await async::sleep(timeout, clock);
  if (!slept) co_return;
  pending->finish(std::unexpected(Failure::readinessTimedOut));
}

async::Async<VideoAirPlaySession::LoadResult> VideoAirPlaySession::load(PrepareRequest request, std::uint64_t token,
                                                                       Preparation& pending) {
  const std::unexpected<LoadError> cancelled{async::CancellationError{}};
  const auto loadStart = clock_.now();
  player_.createAsset(request.url);
  pending.asset = true;

  auto playableLoad = player_.loadPlayable();
  const auto playable = co_await std::move(playableLoad);
  if (!playable) co_return std::unexpected(playable.error());
  if (isStale(token)) co_return cancelled;
  if (!*playable) co_return std::unexpected(Failure::notPlayableVideo);
  log("AIRPLAY native playable elapsed=" + elapsedSince(loadStart));

  auto assetDurationLoad = player_.loadDuration();
  const auto assetDuration = co_await std::move(assetDurationLoad);
  if (!assetDuration) co_return std::unexpected(assetDuration.error());
  if (isStale(token)) co_return cancelled;
  write(duration_, std::isfinite(*assetDuration) && *assetDuration > 0 ? std::optional(*assetDuration) : std::nullopt);

  player_.attachItem();
  pending.item = true;
  for (;;) {
    const CastItemStatus status = player_.itemStatus();
    if (isStale(token)) co_return cancelled;
    if (status == CastItemStatus::readyToPlay) break;
    if (status == CastItemStatus::failed) co_return std::unexpected(Failure::preparationFailed);
    const auto slept = co_await async::sleep(pollInterval, clock_);
    if (!slept) co_return cancelled;
  }
  log("AIRPLAY native item_ready elapsed=" + elapsedSince(loadStart));

  auto videoTracksLoad = player_.loadVideoTrackCount();
  const auto videoTracks = co_await std::move(videoTracksLoad);
  if (!videoTracks) co_return std::unexpected(videoTracks.error());
  if (isStale(token)) co_return cancelled;
  const auto size = player_.presentationSize();
  if (*videoTracks == 0 && !(size.width > 0 && size.height > 0)) co_return std::unexpected(Failure::notPlayableVideo);
  if (const double itemDuration = player_.itemDuration(); std::isfinite(itemDuration) && itemDuration > 0) {
    write(duration_, std::optional(itemDuration));
  }

  auto groupLoad = player_.loadLegibleGroup();
  const auto group = co_await std::move(groupLoad);
  if (!group) co_return std::unexpected(group.error());
  if (request.generatedCaptions) {
    if (!*group) co_return std::unexpected(Failure::captionsUnavailable);
    if (isStale(token)) co_return cancelled;
    std::vector<std::size_t> candidates;
    for (std::size_t option = 0; option < (*group)->size(); ++option) {
      if ((**group)[option].name == generatedRenditionName) candidates.push_back(option);
      if (isStale(token)) co_return cancelled;
    }
    if (candidates.size() != 1) co_return std::unexpected(Failure::captionsUnavailable);
    player_.selectLegible(candidates.front());
    log("AIRPLAY native generated_rendition selected candidates=" + std::to_string(candidates.size()));
    generatedCaptionGroup_ = *group;
  } else if (*group) {
    if (isStale(token)) co_return cancelled;
    player_.selectLegible(std::nullopt);
    log("AIRPLAY native legible disabled");
  }

  double target = std::isfinite(request.at) ? std::max(request.at, 0.0) : 0.0;
  // From its last seconds the title would end on the receiver as it arrives (and a seek to its
  // very end finishes on no frame): it plays there from its start.
  if (duration_ && target > *duration_ - std::min(endMargin, *duration_ / 10)) {
    log("AIRPLAY native from_start at=" + std::to_string(target));
    target = 0;
  }
  const auto seekStart = clock_.now();
  log("AIRPLAY native seek begin");
  auto seeking = player_.seek(target);
  const bool finished = co_await std::move(seeking);
  if (isStale(token)) co_return cancelled;
  if (!finished) co_return std::unexpected(Failure::seekFailed);
  log("AIRPLAY native seek ready elapsed=" + elapsedSince(seekStart));

  for (;;) {
    if (hasLayer_ && player_.layerReadyForDisplay()) {
      if (isStale(token)) co_return cancelled;
      co_return LoadResult();
    }
    if (isStale(token)) co_return cancelled;
    if (player_.itemStatus() == CastItemStatus::failed) co_return std::unexpected(Failure::preparationFailed);
    const auto slept = co_await async::sleep(pollInterval, clock_);
    if (!slept) co_return cancelled;
  }
}

void VideoAirPlaySession::stop() {
  generatedCaptionGroup_.reset();
  if (preparation_) preparation_->finish(std::unexpected(async::CancellationError{}));
  write(preparation_, std::shared_ptr<Preparation>());
  write(generation_, generation_ + 1);  // unsigned: wraps at 2^64
  player_.pause();
  dropLayer();
  if (player_.hasItem()) player_.cancelPendingSeeks();
  player_.clearItem();
  write(activated_, false);
  write(requestedPlaying_, false);
  write(duration_, std::optional<double>());
  write(failure_, std::optional<Failure>());
  write(state_, State::idle);
}

void VideoAirPlaySession::activate(std::optional<float> rate) {
  if (state_ != State::ready || activated_) return;
  write(activated_, true);
  if (!requestedPlaying_) return;
  player_.playImmediately(rate && std::isfinite(*rate) && *rate > 0 ? *rate : requestedRate_);
}

void VideoAirPlaySession::nativeRendererDidAttach(RenderingHandoffToken token) {
  if (token.generation == generation_ && state_ == State::ready) dropLayer();
}

}  // namespace tamsel::player
