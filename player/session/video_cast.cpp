// The session's server AirPlay streams: negotiation and stop.
#include <algorithm>
#include <span>
#include <utility>

#include "platform/async/task.h"
#include "platform/http/http_error.h"
#include "player/client/jellyfin_coding.h"
#include "player/session/ascii_text.h"
#include "player/session/jellyfin_session_calls.h"

namespace tamsel::player {

namespace async = platform::async;
using Error = JellyfinVideoAirPlayError;
using Failure = JellyfinVideoCastFailure;
using Mode = JellyfinVideoAirPlayMode;

namespace {

// The play session id read on its own, before the whole answer.
struct SessionEnvelope {
  std::optional<std::string> playSessionId{};
  static constexpr auto fields() {
    return std::tuple{protocol::field("playSessionId", &SessionEnvelope::playSessionId)};
  }
};

std::unexpected<Failure> failing(Error error) {
  if (async::isCancelled()) return std::unexpected(Failure{async::CancellationError{}});
  return std::unexpected(Failure{error});
}

std::unexpected<Failure> failingRequest(const JellyfinFailure& failure, Error error) {
  const auto* http = std::get_if<platform::HttpError>(&failure.value);
  if (http != nullptr && http->kind == platform::HttpErrorKind::cancelled)
    return std::unexpected(Failure{async::CancellationError{}});
  return failing(error);
}

// The source to ask for: the given one when it has an id, else the item's first.
std::optional<JellyfinMediaSource> chosenSource(const JellyfinItem& item,
                                                const std::optional<JellyfinMediaSource>& given) {
  if (given && given->id) return given;
  if (item.mediaSources && !item.mediaSources->empty()) return item.mediaSources->front();
  return std::nullopt;
}

JellyfinPlaybackInfoRequest airPlayRequest(const JellyfinSession& session, const JellyfinMediaSource& source,
                                           std::optional<std::int64_t> audioStream, Mode mode) {
  const auto ceiling = JellyfinVideoAirPlayPolicy::maxBitrate(source, mode);
  const bool native = mode == Mode::native;
  JellyfinPlaybackInfoRequest request{.userId = session.userId,
                                      .maxStreamingBitrate = ceiling,
                                      .startTimeTicks = 0,
                                      .audioStreamIndex = audioStream,
                                      .mediaSourceId = source.id};
  request.enableDirectPlay = false;
  request.enableDirectStream = false;
  request.enableTranscoding = true;
  request.allowVideoStreamCopy = native;
  request.allowAudioStreamCopy = native;
  request.deviceProfile = JellyfinVideoAirPlayPolicy::profile(ceiling, mode);
  request.autoOpenLiveStream = false;
  request.subtitleStreamIndex = -1;
  return request;
}

// The address of the answer's source `sourceId`, accepted by the policy.
std::expected<std::string, Error> acceptedAddress(const std::vector<std::uint8_t>& body, const std::string& sourceId,
                                                  const std::string& server) {
  auto info = JellyfinCoding::decode<JellyfinPlaybackInfo>(std::span<const std::uint8_t>(body));
  if (!info || info->errorCode || !info->mediaSources) return std::unexpected(Error::invalidResponse);
  for (const auto& source : *info->mediaSources) {
    if (source.id != sourceId) continue;
    if (!source.transcodingUrl || asciiLower(source.transcodingSubProtocol.value_or("")) != "hls")
      return std::unexpected(Error::invalidResponse);
    return JellyfinVideoAirPlayPolicy::url(*source.transcodingUrl, server);
  }
  return std::unexpected(Error::invalidResponse);
}

async::Async<std::expected<JellyfinVideoAirPlay, Failure>> prepare(JellyfinSessionCalls calls, JellyfinItem item,
                                                                   std::optional<JellyfinMediaSource> given,
                                                                   std::optional<std::int64_t> audioStream, Mode mode) {
  if (async::isCancelled()) co_return std::unexpected(Failure{async::CancellationError{}});
  const auto source = chosenSource(item, given);
  if (!source || !source->id || isBlank(*source->id)) co_return std::unexpected(Failure{Error::invalidResponse});
  const auto& session = calls.session();
  auto body = JellyfinCoding::encode(airPlayRequest(session, *source, audioStream, mode));
  if (!body) co_return failing(Error::requestFailed);
  JellyfinQuery query;
  query.emplace("userId", session.userId);
  std::vector<std::uint8_t> bytes(body->begin(), body->end());
  // Built before the co_await: g++ 12 destroys a braced list's temporaries in one twice.
  std::string path = requestPath({"Items", item.id, "PlaybackInfo"});
  auto answer = co_await session.client.raw("POST", std::move(path), std::move(query),
                                            std::move(bytes), session.token);
  if (!answer) co_return failingRequest(answer.error(), Error::requestFailed);
  auto envelope = JellyfinCoding::decode<SessionEnvelope>(std::span<const std::uint8_t>(*answer));
  if (!envelope) co_return failing(Error::invalidResponse);
  if (!envelope->playSessionId || isBlank(*envelope->playSessionId)) co_return failing(Error::missingPlaySession);
  const std::string playSession = *envelope->playSessionId;

  std::expected<JellyfinVideoAirPlay, Failure> result = std::unexpected(Failure{async::CancellationError{}});
  if (!async::isCancelled()) {
    auto address = acceptedAddress(*answer, *source->id, session.client.server());
    if (!address) {
      result = std::unexpected(Failure{address.error()});
    } else if (!async::isCancelled()) {
      co_return JellyfinVideoAirPlay{.url = std::move(*address), .playSessionId = playSession};
    }
  }
  // The server opened a play session for nothing: stop it, in a task that our cancellation leaves alone.
  (void)co_await async::spawn(async::Executor::pool(), calls.stopVideoAirPlay(playSession)).value();
  if (async::isCancelled()) co_return std::unexpected(Failure{async::CancellationError{}});
  co_return result;
}

async::Async<std::expected<void, Failure>> stop(JellyfinSession session, std::string playSessionId) {
  if (isBlank(playSessionId)) co_return std::unexpected(Failure{Error::missingPlaySession});
  JellyfinQuery query;
  query.emplace("deviceId", session.client.identity().deviceId);
  query.emplace("playSessionId", std::move(playSessionId));
  auto answer =
      co_await session.client.raw("DELETE", "/Videos/ActiveEncodings", std::move(query), std::nullopt, session.token);
  if (!answer) co_return failingRequest(answer.error(), Error::cleanupFailed);
  co_return std::expected<void, Failure>{};
}

}  // namespace

async::Async<std::expected<JellyfinVideoAirPlay, Failure>> JellyfinSessionCalls::prepareVideoAirPlay(
    JellyfinItem item, std::optional<JellyfinMediaSource> source, std::optional<std::int64_t> audioStream,
    Mode mode) const {
  return prepare(*this, std::move(item), std::move(source), audioStream, mode);
}

async::Async<std::expected<void, Failure>> JellyfinSessionCalls::stopVideoAirPlay(std::string playSessionId) const {
  return stop(session_, std::move(playSessionId));
}

}  // namespace tamsel::player
