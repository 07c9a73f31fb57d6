#pragma once
// What the simulated receiver reads of an HLS title's playlists itself (FFmpeg's demuxer reads the
// rest): the lines, a tag's attributes, a URI against its playlist's URL, the first variant of a
// master playlist, and the media playlist of a fragmented-MP4 title (its EXT-X-MAP and each
// segment's start). Bounded: at most `maxSegments` segments, starts summed from finite positive
// EXTINF durations only.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tamsel::platform::cast {

inline constexpr std::size_t maxSegments = 100000;

std::vector<std::string_view> playlistLines(std::string_view text);
// The attributes of a tag's value list: NAME=value pairs, values quoted or not.
std::vector<std::pair<std::string, std::string>> playlistAttributes(std::string_view list);
// `uri` against the URL of the playlist that names it.
std::string resolvePlaylistUri(const std::string& base, const std::string& uri);
// The URI of a master playlist's first EXT-X-STREAM-INF variant, resolved; none when there is none.
std::optional<std::string> firstVariant(std::string_view master, const std::string& url);

struct FragmentedPlaylist {
  struct Segment {
    double start = 0;  // the playlist's time: the EXTINF durations before it
    std::string url;
  };
  std::string map;  // the initialisation segment
  std::vector<Segment> segments;
  // The segment whose time holds `seconds` (the first before it; the first for a time before all).
  std::size_t segmentAt(double seconds) const;
};
// A media playlist with an EXT-X-MAP (fragmented MP4); none for one without (MPEG-TS) or with no
// segment.
std::optional<FragmentedPlaylist> fragmentedPlaylist(std::string_view media, const std::string& url);

}  // namespace tamsel::platform::cast
