#pragma once
// On Linux: the request rules of the HTTP server that hands a UPnP renderer its playlists and segments.
// The request rules of the local AirPlay HTTP server, apart from its sockets: segment and
// subtitle names, the request head's checks, single byte ranges and the response head.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tamsel::player {

// "segment-" + decimal + "." + extension ("ts" or "m4s"), at most 64 bytes, no leading zeros.
std::optional<std::int64_t> segmentIndex(std::string_view name, std::string_view fileExtension);
// "subtitle-" + decimal + ".vtt", at most 32 bytes.
std::optional<std::int64_t> subtitleIndex(std::string_view name);
// The names the server answers below its capability.
bool validAirPlayName(std::string_view name);

// The status, whether the method was HEAD (error answers then have no body) and extra head lines.
struct HttpRefusal {
  explicit HttpRefusal(int status, bool head = false, std::string extra = {})
      : status(status), head(head), extra(std::move(extra)) {}
  int status;
  bool head;
  std::string extra;
};
struct HttpAccepted {
  bool head = false;
  std::string name;
  std::optional<std::string> range;
};
// Checks a request head (the bytes before CR LF CR LF) against the capability.
std::variant<HttpAccepted, HttpRefusal> parseAirPlayRequest(std::string_view head, std::string_view capability);

// An inclusive byte range of a resource of `count` bytes; none for anything but one valid range.
struct ByteRange {
  std::int64_t first = 0;
  std::int64_t last = 0;
  bool operator==(const ByteRange&) const = default;
};
std::optional<ByteRange> byteRange(std::string_view value, std::int64_t count);

std::string_view reasonPhrase(int status);
// "HTTP/1.1 …" with Content-Type, Content-Length, Connection: close, Cache-Control: no-store, the
// extra lines (each ending in CR LF) and the empty line.
std::string responseHead(int status, std::string_view contentType, std::uint64_t length, std::string_view extra);
bool servedContentType(std::string_view contentType);
// A text as the bytes of a response.
std::vector<std::uint8_t> bytesOf(std::string_view text);

}  // namespace tamsel::player
