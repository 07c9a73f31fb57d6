#include "player/playback/playlist_source.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <future>

#include "platform/os/logger.h"
#include "player/client/jellyfin_url.h"
#include "player/playback/http_source_error.h"
#include "player/playback/playlist_url.h"
#include "player/playback/text_forms.h"

namespace tamsel::player::PlaylistSource {
namespace {

ByteSourceError failure(const std::string& url, std::string detail) {
  return ByteSourceError{EIO, lastPathComponent(url), std::move(detail)};
}

bool webScheme(const std::optional<playlist_url::Origin>& origin) {
  return origin && (origin->scheme == "http" || origin->scheme == "https");
}

}  // namespace

std::expected<std::shared_ptr<ByteSource>, ByteSourceError> fetch(const std::string& url, const Headers& headers,
                                                                  platform::HttpClient& client,
                                                                  std::uint64_t maxBodyBytes) {
  static const platform::Logger log("org.tamsel.player", "hls");
  if (!webScheme(playlist_url::origin(url)))
    return std::unexpected(failure(url, HTTPSourceError::refused(url, "not an http(s) URL").description()));
  platform::HttpRequest request;
  request.url = url;
  request.allowPlainHttp = true;  // a media server on the user's own network may speak no TLS
  request.headers = headers;
  request.maxBodyBytes = maxBodyBytes;
  const auto started = std::chrono::steady_clock::now();
  std::promise<std::expected<platform::HttpResponse, platform::HttpError>> answer;
  auto arrived = answer.get_future();
  client.send(std::move(request), [&answer](std::expected<platform::HttpResponse, platform::HttpError> response) {
    answer.set_value(std::move(response));
  });
  auto response = arrived.get();
  if (!response) {
    if (response.error().kind == platform::HttpErrorKind::dataLengthExceedsMaximum)
      return std::unexpected(failure(
          url, HTTPSourceError::refused(url, "body over " + std::to_string(maxBodyBytes) + " bytes").description()));
    return std::unexpected(failure(url, response.error().description()));
  }
  const auto elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  log.info("GET " + loggableURL(url) + " " + std::to_string(response->status) + " " +
           std::to_string(response->body.size()) + " B in " + std::to_string(elapsed) + " s");
  if (response->status < 200 || response->status > 299)
    return std::unexpected(failure(url, HTTPSourceError::statusCode(url, response->status).description()));
  std::vector<std::byte> body(response->body.size());
  std::ranges::transform(response->body, body.begin(), [](std::uint8_t byte) { return std::byte{byte}; });
  return std::make_shared<DataByteSource>(lastPathComponent(url), std::move(body));
}

std::expected<std::shared_ptr<PlaylistOpener>, ByteSourceError> http(std::string url, Headers headers,
                                                                     platform::HttpClient& client) {
  const auto home = playlist_url::origin(url);
  auto opener = [url, headers = std::move(headers), home, &client](const std::string& text) {
    const std::string target = playlist_url::resolve(url, text);
    const bool sameOrigin = home && playlist_url::origin(target) == home;
    return fetch(target, sameOrigin ? headers : Headers{}, client);
  };
  return PlaylistOpener::make(std::move(url), std::move(opener));
}

}  // namespace tamsel::player::PlaylistSource
