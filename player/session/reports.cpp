// The session's playback reports and user marks.
#include <utility>

#include "player/client/jellyfin_coding.h"
#include "player/client/jellyfin_ticks.h"
#include "player/session/jellyfin_session_calls.h"
#include "player/session/session_call_failure.h"

namespace tamsel::player {

namespace async = platform::async;

namespace {

// Sends one request and ignores the answer's body; on success, `stale` (when given) is the reason
// the whole cache is declared stale.
async::Async<JellyfinResult<void>> send(JellyfinSession session, JellyfinCache* cache, std::string method,
                                        std::string path, JellyfinQuery query,
                                        std::optional<std::vector<std::uint8_t>> body,
                                        std::optional<std::string> stale) {
  auto answer =
      co_await session.client.raw(std::move(method), std::move(path), std::move(query), std::move(body), session.token);
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  if (stale) cache->invalidateAll(*stale);
  co_return JellyfinResult<void>{};
}

std::string flag(bool value) { return value ? "true" : "false"; }

}  // namespace

JellyfinSessionCalls::Progress JellyfinSessionCalls::Progress::at(std::string item, std::optional<std::string> source,
                                                                  std::optional<std::string> session, double position,
                                                                  bool paused, std::optional<std::int64_t> audio) {
  return {.itemId = std::move(item),
          .mediaSourceId = std::move(source),
          .playSessionId = std::move(session),
          .positionTicks = JellyfinTicks::ticks(position),
          .isPaused = paused,
          .audioStreamIndex = audio};
}

namespace {

async::Async<JellyfinResult<void>> report(JellyfinSession session, JellyfinCache* cache, std::string path,
                                          const JellyfinSessionCalls::Progress& progress, bool stopped) {
  auto body = JellyfinCoding::encode(progress);
  if (!body) return failedCall(JellyfinFailure{std::move(body.error())});
  std::optional<std::string> stale;
  if (stopped) stale = "playback stopped " + progress.itemId;
  return send(std::move(session), cache, "POST", std::move(path), {},
              std::vector<std::uint8_t>(body->begin(), body->end()), std::move(stale));
}

}  // namespace

async::Async<JellyfinResult<void>> JellyfinSessionCalls::reportStart(Progress progress) const {
  return report(session_, cache_, "/Sessions/Playing", progress, false);
}

async::Async<JellyfinResult<void>> JellyfinSessionCalls::reportProgress(Progress progress) const {
  return report(session_, cache_, "/Sessions/Playing/Progress", progress, false);
}

async::Async<JellyfinResult<void>> JellyfinSessionCalls::reportStopped(Progress progress) const {
  return report(session_, cache_, "/Sessions/Playing/Stopped", progress, true);
}

async::Async<JellyfinResult<void>> JellyfinSessionCalls::setPlayed(std::string itemId, bool played) const {
  return send(session_, cache_, played ? "POST" : "DELETE", requestPath({"UserPlayedItems", itemId}), {{"userId", session_.userId}},
              std::nullopt, "played " + itemId + " " + flag(played));
}

async::Async<JellyfinResult<void>> JellyfinSessionCalls::setFavorite(std::string itemId, bool favorite) const {
  return send(session_, cache_, favorite ? "POST" : "DELETE", requestPath({"UserFavoriteItems", itemId}),
              {{"userId", session_.userId}}, std::nullopt, "favorite " + itemId + " " + flag(favorite));
}

async::Async<JellyfinResult<void>> JellyfinSessionCalls::setLike(std::string itemId, std::optional<bool> likes) const {
  JellyfinQuery query{{"userId", session_.userId}};
  if (likes) query.emplace("likes", flag(*likes));
  return send(session_, cache_, likes ? "POST" : "DELETE", requestPath({"UserItems", itemId, "Rating"}), std::move(query),
              std::nullopt, "likes " + itemId + " " + (likes ? flag(*likes) : "cleared"));
}

}  // namespace tamsel::player
