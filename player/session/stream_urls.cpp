// The session's artwork, stream and transcoding addresses.
#include <span>
#include <utility>

#include "platform/os/logger.h"
#include "player/client/jellyfin_coding.h"
#include "player/client/jellyfin_playback_info.h"
#include "player/client/jellyfin_ticks.h"
#include "player/session/jellyfin_session_calls.h"
#include "player/session/server_address.h"

namespace tamsel::player {

namespace async = platform::async;

namespace {

const platform::Logger log{"org.tamsel.player", "jellyfin"};

std::string imageAddress(const JellyfinSession& session, const std::string& path, const std::string& tag,
                         std::int64_t maxWidth) {
  return session.client.url(path, {{"tag", tag}, {"maxWidth", std::to_string(maxWidth)}});
}

std::map<std::string, std::string> authorization(const JellyfinSession& session) {
  return {{"Authorization", session.client.identity().header(session.token)}};
}

JellyfinFailure noTranscodingURL(const JellyfinItem& item, const JellyfinPlaybackInfo& info) {
  return JellyfinFailure{JellyfinError{JellyfinError::Status{
      .code = 0, .label = "PlaybackInfo " + item.id + ": no TranscodingUrl", .body = info.errorCode.value_or("")}}};
}

JellyfinPlaybackInfoRequest transcodingRequest(const JellyfinSession& session,
                                               const std::optional<JellyfinMediaSource>& source,
                                               std::int64_t maxBitrate, std::optional<std::int64_t> audioStream,
                                               double start) {
  JellyfinDeviceProfile profile{.name = "Tamsel", .maxStreamingBitrate = maxBitrate, .maxStaticBitrate = maxBitrate};
  profile.transcodingProfiles.push_back({.container = "ts",
                                         .type = "Video",
                                         .videoCodec = "h264",
                                         .audioCodec = "aac,ac3,eac3",
                                         .protocol = "hls",
                                         .context = "Streaming",
                                         .maxAudioChannels = "6",
                                         .minSegments = 1,
                                         .breakOnNonKeyFrames = true});
  JellyfinPlaybackInfoRequest request{.userId = session.userId,
                                      .maxStreamingBitrate = maxBitrate,
                                      .startTimeTicks = JellyfinTicks::ticks(start),
                                      .audioStreamIndex = audioStream,
                                      .mediaSourceId = source ? source->id : std::nullopt};
  request.enableDirectPlay = false;
  request.enableDirectStream = false;
  request.enableTranscoding = true;
  request.allowVideoStreamCopy = false;
  request.allowAudioStreamCopy = true;
  request.deviceProfile = std::move(profile);
  return request;
}

async::Async<JellyfinResult<JellyfinSessionCalls::Transcode>> negotiate(JellyfinSession session, JellyfinItem item,
                                                                        JellyfinPlaybackInfoRequest request) {
  auto body = JellyfinCoding::encode(request);
  if (!body) co_return std::unexpected(JellyfinFailure{std::move(body.error())});
  // Built before the await: g++ 12 cannot keep a braced list of literals across a suspension.
  JellyfinQuery query;
  query.emplace("userId", session.userId);
  std::vector<std::uint8_t> bytes(body->begin(), body->end());
  // Built before the co_await: g++ 12 destroys a braced list's temporaries in one twice.
  std::string path = requestPath({"Items", item.id, "PlaybackInfo"});
  auto answer = co_await session.client.raw("POST", std::move(path), std::move(query),
                                            std::move(bytes), session.token);
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  auto info = JellyfinCoding::decode<JellyfinPlaybackInfo>(std::span<const std::uint8_t>(*answer));
  if (!info) co_return std::unexpected(JellyfinFailure{std::move(info.error())});
  if (!info->mediaSources || info->mediaSources->empty() || !info->mediaSources->front().transcodingUrl) {
    co_return std::unexpected(noTranscodingURL(item, *info));
  }
  const auto& first = info->mediaSources->front();
  auto url = resolvedServerAddress(session.client.server(), *first.transcodingUrl);
  if (!url) co_return std::unexpected(noTranscodingURL(item, *info));
  JellyfinSessionCalls::Transcode transcode{
      .url = *url, .playSessionId = info->playSessionId, .mediaSourceId = first.id};
  if (sameOrigin(*url, session.client.server())) {
    transcode.headers = authorization(session);
  } else {
    // The token stays with the server it belongs to; whoever loads the stream goes without it.
    log.info("PlaybackInfo " + item.id + ": the transcoding address " + loggableURL(*url) +
             " is on another origin; it gets no Authorization header");
  }
  co_return transcode;
}

}  // namespace

std::string_view JellyfinSessionCalls::kindText(ImageKind kind) {
  switch (kind) {
    case ImageKind::primary:
      return "Primary";
    case ImageKind::backdrop:
      return "Backdrop";
    case ImageKind::thumb:
      return "Thumb";
    case ImageKind::logo:
      return "Logo";
  }
  return "Primary";
}

std::optional<std::string> JellyfinSessionCalls::imageURL(const JellyfinItem& item, ImageKind kind,
                                                          std::int64_t maxWidth) const {
  if (kind == ImageKind::backdrop) {
    if (item.backdropImageTags && !item.backdropImageTags->empty()) {
      return imageAddress(session_, requestPath({"Items", item.id, "Images", "Backdrop", "0"}), item.backdropImageTags->front(),
                          maxWidth);
    }
    if (item.parentBackdropItemId && item.parentBackdropImageTags && !item.parentBackdropImageTags->empty()) {
      return imageAddress(session_, requestPath({"Items", *item.parentBackdropItemId, "Images", "Backdrop", "0"}),
                          item.parentBackdropImageTags->front(), maxWidth);
    }
    return std::nullopt;
  }
  const std::string text(kindText(kind));
  if (!item.imageTags) return std::nullopt;
  const auto tag = item.imageTags->find(text);
  if (tag == item.imageTags->end()) return std::nullopt;
  return imageAddress(session_, requestPath({"Items", item.id, "Images", text}), tag->second, maxWidth);
}

std::optional<std::string> JellyfinSessionCalls::seriesThumbURL(const JellyfinItem& item, std::int64_t maxWidth) const {
  if (!item.parentThumbItemId || !item.parentThumbImageTag) return std::nullopt;
  return imageAddress(session_, requestPath({"Items", *item.parentThumbItemId, "Images", "Thumb"}), *item.parentThumbImageTag,
                      maxWidth);
}

std::optional<std::string> JellyfinSessionCalls::logoURL(const JellyfinItem& item, std::int64_t maxWidth) const {
  if (auto own = imageURL(item, ImageKind::logo, maxWidth)) return own;
  if (!item.parentLogoItemId || !item.parentLogoImageTag) return std::nullopt;
  return imageAddress(session_, requestPath({"Items", *item.parentLogoItemId, "Images", "Logo"}), *item.parentLogoImageTag,
                      maxWidth);
}

JellyfinSessionCalls::Stream JellyfinSessionCalls::stream(const JellyfinItem& item,
                                                          const std::optional<JellyfinMediaSource>& source) const {
  JellyfinQuery query{{"static", "true"}};
  if (source && source->id) query.emplace("mediaSourceId", *source->id);
  return {.url = session_.client.url(requestPath({"Videos", item.id, "stream"}), query), .headers = authorization(session_)};
}

async::Async<JellyfinResult<JellyfinSessionCalls::Transcode>> JellyfinSessionCalls::transcode(
    JellyfinItem item, std::optional<JellyfinMediaSource> source, std::int64_t maxBitrate,
    std::optional<std::int64_t> audioStream, double start) const {
  auto request = transcodingRequest(session_, source, maxBitrate, audioStream, start);
  return negotiate(session_, std::move(item), std::move(request));
}

}  // namespace tamsel::player
