#include "player/cast/cast_http_request.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <set>
#include <vector>

namespace tamsel::player {

namespace {

// A non-empty run of ASCII digits that fits a signed 64-bit integer.
std::optional<std::int64_t> decimalNumber(std::string_view text) {
  if (text.empty()) return std::nullopt;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// A number written exactly as its decimal rendering (no leading zeros).
std::optional<std::int64_t> canonicalIndex(std::string_view name, std::string_view prefix, std::string_view suffix,
                                           std::size_t longest) {
  if (name.size() > longest || !name.starts_with(prefix) || !name.ends_with(suffix)) return std::nullopt;
  if (name.size() < prefix.size() + suffix.size()) return std::nullopt;
  const std::string_view digits = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
  const auto value = decimalNumber(digits);
  if (!value || std::to_string(*value) != digits) return std::nullopt;
  return value;
}

std::vector<std::string_view> split(std::string_view text, std::string_view separator) {
  std::vector<std::string_view> pieces;
  for (;;) {
    const auto at = text.find(separator);
    pieces.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return pieces;
    text.remove_prefix(at + separator.size());
  }
}

bool tokenCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

std::string_view trimmed(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// True when percent-decoding succeeds and leaves the text as it is (so it holds no escape).
bool decodesToItself(std::string_view target) {
  std::string decoded;
  for (std::size_t i = 0; i < target.size(); ++i) {
    if (target[i] != '%') {
      decoded.push_back(target[i]);
      continue;
    }
    if (i + 2 >= target.size()) return false;
    const int high = hexDigit(target[i + 1]);
    const int low = hexDigit(target[i + 2]);
    if (high < 0 || low < 0) return false;
    decoded.push_back(static_cast<char>(high * 16 + low));
    i += 2;
  }
  return decoded == target;
}

}  // namespace

std::optional<std::int64_t> segmentIndex(std::string_view name, std::string_view fileExtension) {
  if (fileExtension != "ts" && fileExtension != "m4s") return std::nullopt;
  return canonicalIndex(name, "segment-", "." + std::string(fileExtension), 64);
}

std::optional<std::int64_t> subtitleIndex(std::string_view name) { return canonicalIndex(name, "subtitle-", ".vtt", 32); }

bool validAirPlayName(std::string_view name) {
  return name == "index.m3u8" || name == "media.m3u8" || name == "init.mp4" || name == "subtitles.m3u8" ||
         subtitleIndex(name) || segmentIndex(name, "ts") || segmentIndex(name, "m4s");
}

std::variant<HttpAccepted, HttpRefusal> parseAirPlayRequest(std::string_view head, std::string_view capability) {
  for (char c : head) {
    const auto byte = static_cast<unsigned char>(c);
    if (!(byte == '\t' || byte == '\n' || byte == '\r' || (byte >= 32 && byte <= 126))) return HttpRefusal{400};
  }
  const auto lines = split(head, "\r\n");
  const auto pieces = split(lines.front(), " ");
  if (pieces.size() != 3 || pieces[2] != "HTTP/1.1") return HttpRefusal{400};
  if (pieces[0] != "GET" && pieces[0] != "HEAD") return HttpRefusal{405, false, "Allow: GET, HEAD\r\n"};
  const bool isHead = pieces[0] == "HEAD";
  const HttpRefusal bad{400, isHead};

  std::set<std::string> seen;
  std::optional<std::string> host, range, contentLength;
  bool forbidden = false;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const auto colon = lines[i].find(':');
    if (colon == std::string_view::npos) return bad;
    std::string name(lines[i].substr(0, colon));
    for (char& c : name) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (name.empty() || !std::ranges::all_of(name, tokenCharacter) || !seen.insert(name).second) return bad;
    const std::string_view value = trimmed(lines[i].substr(colon + 1));
    if (value.find_first_of("\r\n") != std::string_view::npos) return bad;
    if (name == "host") host = std::string(value);
    if (name == "range") range = std::string(value);
    if (name == "content-length") contentLength = std::string(value);
    if (name == "transfer-encoding" || name == "expect") forbidden = true;
  }
  if (!host || host->empty() || forbidden || (contentLength && *contentLength != "0")) return bad;

  const HttpRefusal notFound{404, isHead};
  if (!decodesToItself(pieces[1])) return notFound;
  const auto path = split(pieces[1], "/");
  if (path.size() != 3 || !path[0].empty() || path[1] != capability) return notFound;
  if (!validAirPlayName(path[2])) return notFound;
  return HttpAccepted{isHead, std::string(path[2]), range};
}

std::optional<ByteRange> byteRange(std::string_view value, std::int64_t count) {
  if (!value.starts_with("bytes=") || count <= 0) return std::nullopt;
  const auto pieces = split(value.substr(6), "-");
  if (pieces.size() != 2) return std::nullopt;
  if (!pieces[0].empty()) {
    const auto first = decimalNumber(pieces[0]);
    if (!first || *first >= count) return std::nullopt;
    if (pieces[1].empty()) return ByteRange{*first, count - 1};
    const auto last = decimalNumber(pieces[1]);
    if (!last || *last < *first) return std::nullopt;
    return ByteRange{*first, std::min(*last, count - 1)};
  }
  const auto suffix = decimalNumber(pieces[1]);
  if (!suffix || *suffix <= 0) return std::nullopt;
  return ByteRange{*suffix >= count ? 0 : count - *suffix, count - 1};
}

std::string_view reasonPhrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 206: return "Partial Content";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 413: return "Content Too Large";
    case 416: return "Range Not Satisfiable";
    case 431: return "Request Header Fields Too Large";
    case 503: return "Service Unavailable";
    default: return "Internal Server Error";
  }
}

std::string responseHead(int status, std::string_view contentType, std::uint64_t length, std::string_view extra) {
  std::string head = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reasonPhrase(status)) + "\r\n";
  head += "Content-Type: " + std::string(contentType) + "\r\n";
  head += "Content-Length: " + std::to_string(length) + "\r\n";
  head += "Connection: close\r\nCache-Control: no-store\r\n";
  head += extra;
  head += "\r\n";
  return head;
}

bool servedContentType(std::string_view contentType) {
  static constexpr std::array<std::string_view, 6> served = {"application/vnd.apple.mpegurl", "application/x-mpegURL",
                                                             "video/mp2t", "video/mp4", "video/iso.segment", "text/vtt"};
  return std::ranges::find(served, contentType) != served.end();
}

std::vector<std::uint8_t> bytesOf(std::string_view text) { return {text.begin(), text.end()}; }

}  // namespace tamsel::player
