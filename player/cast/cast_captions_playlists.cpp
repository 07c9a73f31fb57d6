// The origin's playlists as the caption road reads them: the master's one variant and the media
// playlist's map, segments and durations, line by line, refusing every other form.
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <charconv>
#include <cmath>
#include <optional>
#include <set>

#include "player/cast/cast_captions_origin.h"

namespace tamsel::player {
namespace {

using ManifestFailure = AirPlayCaptionManifest::Failure;
constexpr std::size_t maximumPlaylistBytes = 1048576;
constexpr double maximumDuration = 604800;

std::expected<std::vector<std::string_view>, ManifestFailure> lines(std::string_view text, std::string& normalised) {
  if (text.size() > maximumPlaylistBytes || text.find('\0') != std::string_view::npos) {
    return std::unexpected(ManifestFailure::limitExceeded);
  }
  normalised.clear();
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    normalised.push_back(text[i]);
  }
  std::vector<std::string_view> out;
  for (std::size_t start = 0;;) {
    const auto end = normalised.find('\n', start);
    out.push_back(std::string_view(normalised).substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  if (out.front() != "#EXTM3U" || normalised.find('\r') != std::string::npos) return std::unexpected(ManifestFailure::unsupported);
  return out;
}

// No white space, line break, control or format character; then an absolute URL on the base's origin.
std::expected<URIReference, ManifestFailure> resolvedURL(std::string_view uri, const URIReference& base) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(uri.data());
  const auto length = static_cast<std::int32_t>(uri.size());
  for (std::int32_t i = 0; i < length;) {
    UChar32 c = 0;
    U8_NEXT(bytes, i, length, c);
    if (c < 0) return std::unexpected(ManifestFailure::unsupported);
    const auto type = u_charType(c);
    if (type == U_SPACE_SEPARATOR || type == U_LINE_SEPARATOR || type == U_PARAGRAPH_SEPARATOR ||
        type == U_CONTROL_CHAR || type == U_FORMAT_CHAR) {
      return std::unexpected(ManifestFailure::unsupported);
    }
  }
  auto absolute = base.resolving(uri);
  if (!absolute || !absolute->remote() || !absolute->sameOrigin(base)) return std::unexpected(ManifestFailure::unsupported);
  return *absolute;
}

// A decimal integer with an optional sign, greater than zero.
bool positiveInteger(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return !text.empty() && error == std::errc() && end == text.data() + text.size() && value > 0;
}

std::optional<double> positiveDuration(std::string_view text) {
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || !std::isfinite(value) || value <= 0) {
    return std::nullopt;
  }
  return value;
}

bool endsWithM4s(std::string_view path) {
  if (path.size() < 4) return false;
  std::string tail(path.substr(path.size() - 4));
  for (char& c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return tail == ".m4s";
}

}  // namespace

std::expected<URIReference, AirPlayCaptionManifest::Error> AirPlayCaptionManifest::selectMedia(
    std::string_view master, const URIReference& base) {
  const auto unsupported = std::unexpected(ManifestFailure::unsupported);
  if (auto rewritten = AirPlayCaptionHLS::rewriteMaster(master, base.text(), "und", "probe"); !rewritten) {
    return std::unexpected(rewritten.error());
  }
  std::string normalised;
  const auto all = lines(master, normalised);
  if (!all) return std::unexpected(all.error());
  if (all->size() < 2) return unsupported;
  std::optional<URIReference> selected;
  bool pending = false;
  for (std::size_t n = 1; n < all->size(); ++n) {
    const std::string_view line = (*all)[n];
    if (line.empty()) continue;
    if (line.starts_with("#EXT-X-MEDIA:")) return unsupported;
    if (line.starts_with("#EXT-X-STREAM-INF:")) {
      if (pending || selected || line.find("AUDIO=") != std::string_view::npos ||
          line.find("VIDEO=") != std::string_view::npos || n + 1 == all->size()) {
        return unsupported;
      }
      pending = true;
    } else if (!line.starts_with('#')) {
      if (!pending || selected) return unsupported;
      auto url = resolvedURL(line, base);
      if (!url) return std::unexpected(url.error());
      selected = std::move(*url);
      pending = false;
    }
  }
  if (pending || !selected) return unsupported;
  return *selected;
}

std::expected<AirPlayCaptionManifest::Media, AirPlayCaptionManifest::Failure> AirPlayCaptionManifest::parseMedia(
    std::string_view playlist, const URIReference& base) {
  const auto unsupported = std::unexpected(ManifestFailure::unsupported);
  std::string normalised;
  const auto all = lines(playlist, normalised);
  if (!all) return std::unexpected(all.error());
  if (all->size() < 2) return unsupported;
  std::optional<URIReference> initialization;
  std::optional<URIReference> first;
  double firstDuration = 0;
  double total = 0;
  double pending = 0;  // the duration of the segment to come; 0: none pending
  bool ended = false;
  std::set<std::string_view> seen;
  for (std::size_t n = 1; n < all->size(); ++n) {
    const std::string_view line = (*all)[n];
    if (line.empty()) continue;
    if (!line.starts_with('#')) {
      if (ended || pending == 0 || !initialization) return unsupported;
      auto url = resolvedURL(line, base);
      if (!url) return std::unexpected(url.error());
      if (!endsWithM4s(url->path)) return unsupported;
      if (!first) {
        first = std::move(*url);
        firstDuration = pending;
      }
      total += pending;
      if (!std::isfinite(total) || total > maximumDuration) return std::unexpected(ManifestFailure::limitExceeded);
      pending = 0;
    } else if (line.starts_with("#EXTINF:")) {
      const auto comma = line.find(',');
      if (pending > 0 || ended || comma == std::string_view::npos) return unsupported;
      const auto duration = positiveDuration(line.substr(8, comma - 8));
      if (!duration) return unsupported;
      pending = *duration;
    } else if (line.starts_with("#EXT-X-MAP:")) {
      const std::string_view rest = line.substr(11);
      if (initialization || first || pending > 0 || ended || !rest.starts_with("URI=\"") || rest.size() < 7 ||
          !rest.ends_with('"')) {
        return unsupported;
      }
      const std::string_view value = rest.substr(5, rest.size() - 6);
      if (value.empty() || value.find_first_of("\"\\") != std::string_view::npos) return unsupported;
      auto url = resolvedURL(value, base);
      if (!url) return std::unexpected(url.error());
      initialization = std::move(*url);
    } else if (line.starts_with("#EXT-X-")) {
      const std::string_view name = line.substr(0, line.find(':'));
      if (ended || !seen.insert(name).second) return unsupported;
      const std::string_view value = name.size() < line.size() ? line.substr(name.size() + 1) : std::string_view();
      bool valid = false;
      if (name == "#EXT-X-TARGETDURATION" || name == "#EXT-X-VERSION") {
        valid = name.size() < line.size() && positiveInteger(value);
      } else if (name == "#EXT-X-MEDIA-SEQUENCE") {
        valid = line == "#EXT-X-MEDIA-SEQUENCE:0" && !first;
      } else if (name == "#EXT-X-PLAYLIST-TYPE") {
        valid = line == "#EXT-X-PLAYLIST-TYPE:VOD";
      } else if (name == "#EXT-X-INDEPENDENT-SEGMENTS") {
        valid = line == name;
      } else if (name == "#EXT-X-ENDLIST") {
        valid = line == name && pending == 0;
        ended = valid;
      }
      if (!valid) return unsupported;
    } else if (line.starts_with("#EXT")) {
      return unsupported;
    }
  }
  if (!ended || pending > 0 || !seen.contains("#EXT-X-TARGETDURATION") || !seen.contains("#EXT-X-MEDIA-SEQUENCE") ||
      !initialization || !first) {
    return unsupported;
  }
  return Media{std::move(*initialization), std::move(*first), total, firstDuration};
}

}  // namespace tamsel::player
