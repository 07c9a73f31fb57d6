// The origin master's rewrite: a fixed subset of HLS master syntax, read strictly (the origin is a
// network peer), copied with absolute same-origin URIs and every variant on the generated group.
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <charconv>
#include <optional>
#include <regex>
#include <set>
#include <vector>

#include "player/cast/cast_captions_hls.h"
#include "player/cast/uri_reference.h"

namespace tamsel::player {
namespace {

using HLSFailure = AirPlayCaptionHLS::Failure;

constexpr std::size_t maximumMasterBytes = 1048576;
constexpr std::size_t maximumOutputBytes = 2097152;
constexpr std::size_t maximumLines = 16384;
constexpr std::size_t maximumLineBytes = 16384;

// True when the text is UTF-8 holding no control or format character (and, with `lineBreaks`, no
// line or paragraph separator either).
bool plainText(std::string_view text, bool lineBreaks) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  for (std::int32_t i = 0; i < length;) {
    UChar32 c = 0;
    U8_NEXT(bytes, i, length, c);
    if (c < 0) return false;
    const auto type = u_charType(c);
    if (type == U_CONTROL_CHAR || type == U_FORMAT_CHAR) return false;
    if (lineBreaks && (type == U_LINE_SEPARATOR || type == U_PARAGRAPH_SEPARATOR)) return false;
  }
  return true;
}

bool validLanguage(std::string_view language) {
  static const std::regex tag("[A-Za-z]{2,8}(-[A-Za-z0-9]{1,8})*");
  return language.size() <= 63 && std::regex_match(language.begin(), language.end(), tag);
}

bool validDisplayName(std::string_view name) {
  return !name.empty() && name.size() <= 128 && name.find_first_of("\"\\") == std::string_view::npos &&
         plainText(name, true);
}

struct Attribute {
  std::string key;
  std::string value;  // quotes kept
};
using Attributes = std::vector<Attribute>;

std::optional<Attributes> parseAttributes(std::string_view text) {
  std::vector<std::string_view> pieces;
  bool quoted = false;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '"') quoted = !quoted;
    if (text[i] == ',' && !quoted) {
      pieces.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  if (quoted) return std::nullopt;
  pieces.push_back(text.substr(start));
  Attributes attributes;
  for (const std::string_view piece : pieces) {
    const auto equals = piece.find('=');
    if (equals == std::string_view::npos) return std::nullopt;
    const std::string_view key = piece.substr(0, equals);
    const std::string_view value = piece.substr(equals + 1);
    const bool keyChars = std::ranges::all_of(key, [](char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-'; });
    if (key.empty() || !keyChars) return std::nullopt;
    if (std::ranges::any_of(attributes, [&](const Attribute& a) { return a.key == key; })) return std::nullopt;
    if (value.empty() || value.find('\\') != std::string_view::npos) return std::nullopt;
    if (value.front() == '"') {
      if (value.size() < 2 || value.back() != '"' || value.substr(1, value.size() - 2).find('"') != std::string_view::npos) {
        return std::nullopt;
      }
    } else if (value.find_first_of("\" ") != std::string_view::npos) {
      return std::nullopt;
    }
    attributes.push_back({std::string(key), std::string(value)});
  }
  return attributes;
}

std::string render(const Attributes& attributes) {
  std::string out;
  for (const auto& [key, value] : attributes) out += (out.empty() ? "" : ",") + key + "=" + value;
  return out;
}

const Attribute* find(const Attributes& attributes, std::string_view key) {
  const auto found = std::ranges::find(attributes, key, &Attribute::key);
  return found == attributes.end() ? nullptr : &*found;
}

bool onlyKeys(const Attributes& attributes, std::initializer_list<std::string_view> keys) {
  return std::ranges::all_of(attributes, [&](const Attribute& a) { return std::ranges::find(keys, a.key) != keys.end(); });
}

bool isQuoted(std::string_view value) { return value.size() >= 2 && value.front() == '"' && value.back() == '"'; }

// An absolute URL on the base's origin.
std::optional<std::string> resolvedReference(std::string_view uri, const URIReference& base) {
  if (uri.empty() || uri.find_first_of("\\\" ") != std::string_view::npos || uri.find("{$") != std::string_view::npos) {
    return std::nullopt;
  }
  const auto absolute = base.resolving(uri);
  if (!absolute || !absolute->remote() || !absolute->sameOrigin(base)) return std::nullopt;
  return absolute->text();
}

std::optional<std::string> variant(std::string_view list) {
  auto attributes = parseAttributes(list);
  if (!attributes || !onlyKeys(*attributes, {"BANDWIDTH", "AVERAGE-BANDWIDTH", "CODECS", "RESOLUTION", "FRAME-RATE",
                                             "HDCP-LEVEL", "AUDIO", "VIDEO", "SUBTITLES", "CLOSED-CAPTIONS", "VIDEO-RANGE"})) {
    return std::nullopt;
  }
  if (const auto* range = find(*attributes, "VIDEO-RANGE");
      range && range->value != "SDR" && range->value != "HLG" && range->value != "PQ") {
    return std::nullopt;
  }
  const auto* bandwidth = find(*attributes, "BANDWIDTH");
  if (bandwidth == nullptr) return std::nullopt;
  std::uint64_t bits = 0;
  const std::string& digits = bandwidth->value;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), bits);
  if (error != std::errc() || end != digits.data() + digits.size() || bits == 0) return std::nullopt;
  std::erase_if(*attributes, [](const Attribute& a) { return a.key == "SUBTITLES"; });
  attributes->push_back({"SUBTITLES", std::string(AirPlayCaptionHLS::generatedGroup)});
  return "#EXT-X-STREAM-INF:" + render(*attributes);
}

std::optional<std::string> rendition(std::string_view list, const URIReference& base) {
  auto attributes = parseAttributes(list);
  if (!attributes || !onlyKeys(*attributes, {"TYPE", "URI", "GROUP-ID", "LANGUAGE", "ASSOC-LANGUAGE", "NAME", "DEFAULT",
                                             "AUTOSELECT", "FORCED", "INSTREAM-ID", "CHARACTERISTICS", "CHANNELS"})) {
    return std::nullopt;
  }
  const auto* name = find(*attributes, "NAME");
  if (name == nullptr || !isQuoted(name->value) || name->value.size() < 3) return std::nullopt;
  const auto* type = find(*attributes, "TYPE");
  static constexpr std::string_view types[] = {"AUDIO", "VIDEO", "SUBTITLES", "CLOSED-CAPTIONS"};
  if (type == nullptr || std::ranges::find(types, type->value) == std::end(types)) return std::nullopt;
  const auto* group = find(*attributes, "GROUP-ID");
  if (group == nullptr || !isQuoted(group->value) || group->value == AirPlayCaptionHLS::generatedGroup) return std::nullopt;
  const bool subtitles = type->value == "SUBTITLES";
  const auto uri = std::ranges::find(*attributes, "URI", &Attribute::key);
  if (uri != attributes->end()) {
    if (!isQuoted(uri->value)) return std::nullopt;
    const auto absolute = resolvedReference(std::string_view(uri->value).substr(1, uri->value.size() - 2), base);
    if (!absolute) return std::nullopt;
    uri->value = "\"" + *absolute + "\"";
  } else if (subtitles) {
    return std::nullopt;
  }
  return "#EXT-X-MEDIA:" + render(*attributes);
}

bool validVersion(std::string_view digits) {
  if (digits.empty() || !std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; })) return false;
  unsigned version = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), version);
  return error == std::errc() && end == digits.data() + digits.size() && version >= 1 && version <= 10;
}

std::expected<std::string, HLSFailure> rewriteLines(std::string_view master, const URIReference& base, std::string_view language,
                                                 std::string_view displayName) {
  const auto unsupported = std::unexpected(HLSFailure::unsupportedMaster);
  std::string text;
  text.reserve(master.size());
  for (std::size_t i = 0; i < master.size(); ++i) {
    if (master[i] == '\r' && i + 1 < master.size() && master[i + 1] == '\n') continue;
    text.push_back(master[i]);
  }
  if (text.find('\r') != std::string::npos || text.find('\0') != std::string::npos || text.find("{$") != std::string::npos) {
    return unsupported;
  }
  std::vector<std::string_view> lines;
  for (std::size_t start = 0;;) {
    const auto end = text.find('\n', start);
    lines.push_back(std::string_view(text).substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  if (lines.front() != "#EXTM3U" || lines.size() > maximumLines) return unsupported;

  std::vector<std::string> output{"#EXTM3U", "#EXT-X-MEDIA:TYPE=SUBTITLES,GROUP-ID=" + std::string(AirPlayCaptionHLS::generatedGroup) +
                                                 ",NAME=\"" + std::string(displayName) + "\",LANGUAGE=\"" +
                                                 std::string(language) +
                                                 "\",AUTOSELECT=YES,DEFAULT=YES,FORCED=NO,URI=\"subtitles.m3u8\""};
  bool pending = false;
  std::set<std::string_view> seen;
  int variants = 0;
  for (std::size_t n = 1; n < lines.size(); ++n) {
    const std::string_view line = lines[n];
    if (line.empty()) continue;
    if (line.size() > maximumLineBytes || !plainText(line, false)) return unsupported;
    if (!line.starts_with('#')) {
      if (!pending) return unsupported;
      const auto absolute = resolvedReference(line, base);
      if (!absolute) return unsupported;
      output.push_back(*absolute);
      ++variants;
      pending = false;
      continue;
    }
    if (!line.starts_with("#EXT")) continue;
    if (pending) return unsupported;
    std::optional<std::string> rewritten;
    if (line.starts_with("#EXT-X-STREAM-INF:")) {
      rewritten = variant(line.substr(18));
      pending = true;
    } else if (line.starts_with("#EXT-X-MEDIA:")) {
      rewritten = rendition(line.substr(13), base);
    } else if (line == "#EXT-X-INDEPENDENT-SEGMENTS" ||
               (line.starts_with("#EXT-X-VERSION:") && validVersion(line.substr(15)))) {
      const std::string_view tag = line.substr(0, line.find(':'));
      if (!seen.insert(tag).second) return unsupported;
      rewritten = std::string(line);
    }
    if (!rewritten) return unsupported;
    output.push_back(std::move(*rewritten));
  }
  if (pending || variants < 1) return unsupported;
  std::string joined;
  for (const auto& line : output) joined += line + "\n";
  if (joined.size() > maximumOutputBytes) return unsupported;
  return joined;
}

}  // namespace

std::expected<std::string, HLSFailure> AirPlayCaptionHLS::rewriteMaster(std::string_view master, std::string_view baseURL,
                                                                      std::string_view language,
                                                                      std::string_view displayName) {
  const auto base = URIReference::parse(baseURL);
  if (master.size() > maximumMasterBytes || !base || !base->remote() || !validLanguage(language) ||
      !validDisplayName(displayName)) {
    return std::unexpected(HLSFailure::invalidMetadata);
  }
  return rewriteLines(master, *base, language, displayName);
}

}  // namespace tamsel::player
