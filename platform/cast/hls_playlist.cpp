#include "platform/cast/hls_playlist.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace tamsel::platform::cast {

std::vector<std::string_view> playlistLines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = std::min(text.find('\n'), text.size());
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    text.remove_prefix(std::min(end + 1, text.size()));
  }
  return lines;
}

std::vector<std::pair<std::string, std::string>> playlistAttributes(std::string_view list) {
  std::vector<std::pair<std::string, std::string>> found;
  std::size_t at = 0;
  while (at < list.size()) {
    const auto equals = list.find('=', at);
    if (equals == std::string_view::npos) break;
    std::string key(list.substr(at, equals - at));
    std::size_t end;
    std::string value;
    if (equals + 1 < list.size() && list[equals + 1] == '"') {
      const auto close = list.find('"', equals + 2);
      end = close == std::string_view::npos ? list.size() : close + 1;
      value = std::string(list.substr(equals + 2, std::min(close, list.size()) - equals - 2));
    } else {
      end = std::min(list.find(',', equals), list.size());
      value = std::string(list.substr(equals + 1, end - equals - 1));
    }
    found.emplace_back(std::move(key), std::move(value));
    at = list.find(',', end);
    if (at == std::string_view::npos) break;
    ++at;
  }
  return found;
}

std::string resolvePlaylistUri(const std::string& base, const std::string& uri) {
  if (uri.find("://") != std::string::npos) return uri;
  const auto authority = base.find("://");
  if (!uri.empty() && uri.front() == '/' && authority != std::string::npos) {
    return base.substr(0, base.find('/', authority + 3)) + uri;
  }
  const auto query = base.find('?');
  const auto slash = base.rfind('/', query);
  return (slash == std::string::npos ? std::string() : base.substr(0, slash + 1)) + uri;
}

std::optional<std::string> firstVariant(std::string_view master, const std::string& url) {
  bool variant = false;
  for (std::string_view line : playlistLines(master)) {
    if (line.starts_with("#EXT-X-STREAM-INF:")) {
      variant = true;
    } else if (variant && !line.empty() && line.front() != '#') {
      return resolvePlaylistUri(url, std::string(line));
    }
  }
  return std::nullopt;
}

std::size_t FragmentedPlaylist::segmentAt(double seconds) const {
  const auto after = std::ranges::upper_bound(segments, seconds, {}, &Segment::start);
  return after == segments.begin() ? 0 : std::size_t(after - segments.begin() - 1);
}

std::optional<FragmentedPlaylist> fragmentedPlaylist(std::string_view media, const std::string& url) {
  FragmentedPlaylist playlist;
  double start = 0, next = 0;
  for (std::string_view line : playlistLines(media)) {
    if (line.starts_with("#EXT-X-MAP:")) {
      for (auto& [key, value] : playlistAttributes(line.substr(11)))
        if (key == "URI") playlist.map = resolvePlaylistUri(url, value);
    } else if (line.starts_with("#EXTINF:")) {
      next = std::strtod(std::string(line.substr(8)).c_str(), nullptr);
    } else if (!line.empty() && line.front() != '#') {
      if (playlist.segments.size() >= maxSegments) break;
      playlist.segments.push_back({start, resolvePlaylistUri(url, std::string(line))});
      if (std::isfinite(next) && next > 0 && std::isfinite(start + next)) start += next;
      next = 0;
    }
  }
  if (playlist.map.empty() || playlist.segments.empty()) return std::nullopt;
  return playlist;
}

}  // namespace tamsel::platform::cast
