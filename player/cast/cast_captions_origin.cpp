#include "player/cast/cast_captions_origin.h"

#include <charconv>
#include <cmath>
#include <memory>
#include <optional>

#include "platform/async/sleep.h"
#include "platform/http/http_client.h"
#include "platform/http/http_tasks.h"
#include "player/cast/cast_captions_race.h"

namespace tamsel::player {
namespace {

namespace async = platform::async;
using Manifest = AirPlayCaptionManifest;
using ManifestFailure = Manifest::Failure;
using ManifestError = Manifest::Error;
using Loaded = std::expected<Manifest::Snapshot, ManifestError>;

constexpr std::int64_t playlistCap = 1048576;
constexpr std::int64_t segmentCap = 16777216;
constexpr int mostRedirects = 4;
constexpr double longestLoadTimeout = 20;

struct Body {
  std::vector<std::uint8_t> bytes;
  URIReference url;  // the response's final URL
};

// What the handlers of one response saw (on the client's thread; read after its completion).
struct Response {
  int status = 0;
  std::string url;
  std::optional<std::string> location;
  bool overCap = false;
  std::vector<std::uint8_t> bytes;
};

std::optional<std::uint64_t> announcedLength(const platform::HttpResponseHead& head) {
  const auto value = head.header("Content-Length");
  if (!value) return std::nullopt;
  std::uint64_t length = 0;
  const auto [end, error] = std::from_chars(value->data(), value->data() + value->size(), length);
  if (error != std::errc() || end != value->data() + value->size()) return std::nullopt;
  return length;
}

// One GET of `url` with its own redirect loop: each target must keep the master's origin.
async::Async<std::expected<Body, ManifestError>> fetch(URIReference url, const URIReference& origin, std::int64_t cap,
                                               platform::HttpClient& client, platform::Clock::Duration timeout) {
  for (int redirects = 0;; ++redirects) {
    if (async::isCancelled()) co_return std::unexpected(async::CancellationError{});
    auto response = std::make_shared<Response>();
    platform::HttpRequest request;
    request.url = url.text();
    request.allowPlainHttp = true;
    request.redirects = platform::HttpRedirects::none;  // each hop is checked here, against the origin
    request.idleTimeout = timeout;
    request.totalTimeout = timeout;
    auto head = [response, cap](const platform::HttpResponseHead& answer) {
      response->status = answer.status;
      response->url = answer.url;
      if (answer.status >= 300 && answer.status < 400) {
        if (const auto location = answer.header("Location")) response->location = std::string(*location);
        return false;
      }
      if (answer.status != 200) return false;
      if (const auto length = announcedLength(answer); length && *length > static_cast<std::uint64_t>(cap)) {
        response->overCap = true;
        return false;
      }
      return true;
    };
    auto chunk = [response, cap](std::span<const std::uint8_t> bytes) {
      if (static_cast<std::int64_t>(response->bytes.size() + bytes.size()) > cap) {
        response->overCap = true;
        return false;
      }
      response->bytes.insert(response->bytes.end(), bytes.begin(), bytes.end());
      return true;
    };
    auto transfer = platform::stream(client, std::move(request), std::move(head), std::move(chunk));
    const auto completed = co_await std::move(transfer);
    if (async::isCancelled()) co_return std::unexpected(async::CancellationError{});
    if (response->overCap) co_return std::unexpected(ManifestFailure::limitExceeded);
    if (response->location && response->status >= 300 && response->status < 400) {
      // A refused redirect leaves the 3xx as the final answer, which is no 200.
      const auto target = url.resolving(*response->location);
      if (redirects + 1 > mostRedirects || !target || !target->remote() || !target->sameOrigin(origin)) {
        co_return std::unexpected(ManifestFailure::requestFailed);
      }
      url = *target;
      continue;
    }
    if (!completed || response->status != 200) co_return std::unexpected(ManifestFailure::requestFailed);
    auto final = URIReference::parse(response->url);
    if (!final || !final->remote()) co_return std::unexpected(ManifestFailure::unsupported);
    if (!final->sameOrigin(origin)) co_return std::unexpected(ManifestFailure::requestFailed);
    co_return Body{std::move(response->bytes), std::move(*final)};
  }
}

std::optional<std::string> utf8(const std::vector<std::uint8_t>& bytes) {
  std::string text(bytes.begin(), bytes.end());
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xe ? 3 : (lead >> 3) == 0x1e ? 4 : 0;
    if (length == 0 || i + length > text.size()) return std::nullopt;
    for (std::size_t k = 1; k < length; ++k) {
      if ((static_cast<unsigned char>(text[i + k]) & 0xc0) != 0x80) return std::nullopt;
    }
    const char32_t scalar = length == 1 ? lead
                            : length == 2 ? (lead & 0x1fu) << 6 | (text[i + 1] & 0x3f)
                            : length == 3 ? (lead & 0x0fu) << 12 | (text[i + 1] & 0x3f) << 6 | (text[i + 2] & 0x3f)
                                          : (lead & 0x07u) << 18 | (text[i + 1] & 0x3f) << 12 | (text[i + 2] & 0x3f) << 6 |
                                                (text[i + 3] & 0x3f);
    const char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (scalar < least[length] || scalar > 0x10ffff || (scalar >= 0xd800 && scalar <= 0xdfff)) return std::nullopt;
    i += length;
  }
  return text;
}

async::Async<Loaded> loadSource(URIReference master, platform::Clock::Duration timeout, platform::Clock& clock) {
  // One client for the load: no cookies, credentials or cache, nothing kept; its end cancels what
  // is still under way.
  platform::HttpClient client(clock);
  const URIReference origin = master;
  auto masterFetch = fetch(master, origin, playlistCap, client, timeout);
  auto masterBody = co_await std::move(masterFetch);
  if (!masterBody) co_return std::unexpected(masterBody.error());
  auto masterText = utf8(masterBody->bytes);
  if (!masterText) co_return std::unexpected(ManifestFailure::unsupported);
  const auto mediaURL = Manifest::selectMedia(*masterText, masterBody->url);
  if (!mediaURL) co_return std::unexpected(mediaURL.error());

  auto mediaFetch = fetch(*mediaURL, origin, playlistCap, client, timeout);
  auto mediaBody = co_await std::move(mediaFetch);
  if (!mediaBody) co_return std::unexpected(mediaBody.error());
  auto mediaText = utf8(mediaBody->bytes);
  if (!mediaText) co_return std::unexpected(ManifestFailure::unsupported);
  const auto media = Manifest::parseMedia(*mediaText, mediaBody->url);
  if (!media) co_return std::unexpected(media.error());

  auto initializationFetch = fetch(media->initializationURL, origin, playlistCap, client, timeout);
  auto initialization = co_await std::move(initializationFetch);
  if (!initialization) co_return std::unexpected(initialization.error());
  auto segmentFetch = fetch(media->firstSegmentURL, origin, segmentCap, client, timeout);
  auto segment = co_await std::move(segmentFetch);
  if (!segment) co_return std::unexpected(segment.error());
  co_return Manifest::Snapshot{.master = std::move(*masterText),
                               .sourceURL = masterBody->url.text(),
                               .selectedMediaURL = mediaBody->url.text(),
                               .mediaPlaylist = std::move(*mediaText),
                               .initializationURL = initialization->url.text(),
                               .firstSegmentURL = segment->url.text(),
                               .initialization = std::move(initialization->bytes),
                               .firstSegment = std::move(segment->bytes),
                               .duration = media->duration,
                               .firstSegmentDuration = media->firstSegmentDuration,
                               .mediaSequence = 0};
}

async::Async<Loaded> timer(platform::Clock::Duration timeout, platform::Clock& clock) {
  auto sleeping = async::sleep(timeout, clock);
  const auto slept = co_await sleeping;
  if (!slept) co_return std::unexpected(async::CancellationError{});
  co_return std::unexpected(ManifestFailure::timeout);
}

}  // namespace

async::Async<Loaded> AirPlayCaptionManifest::load(std::string masterURL, double timeout, platform::Clock& clock) {
  auto master = URIReference::parse(masterURL);
  if (!master || !master->remote()) co_return std::unexpected(ManifestFailure::unsupported);
  if (!std::isfinite(timeout) || timeout <= 0) co_return std::unexpected(ManifestFailure::timeout);
  const auto effective = std::chrono::duration_cast<platform::Clock::Duration>(
      std::chrono::duration<double>(std::min(timeout, longestLoadTimeout)));
  if (async::isCancelled()) co_return std::unexpected(async::CancellationError{});

  auto loading = loadSource(*master, effective, clock);
  auto timing = timer(effective, clock);
  auto first = firstToEnd<Loaded>(std::move(loading), std::move(timing));
  Loaded result = co_await std::move(first);
  if (async::isCancelled()) co_return std::unexpected(async::CancellationError{});
  co_return result;
}

}  // namespace tamsel::player
