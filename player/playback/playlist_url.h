#pragma once
// The URL texts of HLS input. libavformat's HLS demuxer opens nested playlists and segments only
// over the protocols it knows, so the demuxer hands it the playlist as a "dressed" file URL
// (file:///tamsel-hls/<scheme>/<rest>) and undresses what it asks for before the fetch.
#include <optional>
#include <string>
#include <string_view>

namespace tamsel::player::playlist_url {

// "https://H/a/b.m3u8" → "file:///tamsel-hls/https/H/a/b.m3u8"; text without "://" unchanged.
std::string dress(std::string_view url);
// The inverse; any other text (an absolute URL the playlist wrote) unchanged.
std::string undress(std::string_view url);
// `text` read relative to `base` and made absolute; `base` itself when it does not parse.
std::string resolve(std::string_view base, std::string_view text);

// Scheme and host lowercased, and the port (the scheme's default when none is written).
struct Origin {
  std::string scheme;
  std::string host;
  int port = 0;
  bool operator==(const Origin&) const = default;
};
std::optional<Origin> origin(std::string_view url);

}  // namespace tamsel::player::playlist_url
