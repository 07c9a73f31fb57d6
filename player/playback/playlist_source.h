#pragma once
// HLS playlists over HTTP(S): an opener whose nested fetches (variants, keys, segments) go through
// the player's HTTP client, each body fetched whole into memory. What the caller's headers (the
// media server's Authorization) may reach is bounded: nested fetches go only over http and https,
// the headers only to the playlist's own origin (scheme, host and port), and no body may pass
// `kMaxBodyBytes`.
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/http/http_client.h"
#include "player/media/byte_source.h"
#include "player/playback/demuxer.h"

namespace tamsel::player {

namespace PlaylistSource {

using Headers = std::vector<std::pair<std::string, std::string>>;
inline constexpr std::uint64_t kMaxBodyBytes = std::uint64_t{256} << 20;

// A PlaylistOpener over `url`; its top-level playlist is fetched now, so a failing fetch fails this.
std::expected<std::shared_ptr<PlaylistOpener>, ByteSourceError> http(std::string url, Headers headers,
                                                                     platform::HttpClient& client);
// One GET of the whole body, blocking the calling thread (never the client's own) until it ends;
// 60 s without a byte fails it. A status outside 200 to 299 fails with HTTPSourceError's status, a
// body past `maxBodyBytes` with its refusal.
std::expected<std::shared_ptr<ByteSource>, ByteSourceError> fetch(const std::string& url, const Headers& headers,
                                                                  platform::HttpClient& client,
                                                                  std::uint64_t maxBodyBytes = kMaxBodyBytes);

}  // namespace PlaylistSource

}  // namespace tamsel::player
