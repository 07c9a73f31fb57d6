#pragma once
// What went wrong with a server's answer to the player's HTTP reads: the ranged byte source's probe
// and blocks, and the playlist source's fetches. URLs show only scheme://host/path (a query may hold
// an api_key).
#include <cstdint>
#include <string>

namespace tamsel::player {

struct HTTPSourceError {
  enum class Kind { notHTTP, noRanges, badBlock, status, refused };
  Kind kind = Kind::status;
  std::string url;
  int status = 0;
  std::int64_t index = 0;  // badBlock
  std::int64_t bytes = 0;  // badBlock
  std::string reason{};  // refused

  static HTTPSourceError notHTTP(std::string url) { return {Kind::notHTTP, std::move(url)}; }
  static HTTPSourceError noRanges(std::string url, int status) { return {Kind::noRanges, std::move(url), status}; }
  static HTTPSourceError badBlock(std::string url, std::int64_t index, int status, std::int64_t bytes) {
    return {Kind::badBlock, std::move(url), status, index, bytes};
  }
  static HTTPSourceError statusCode(std::string url, int status) { return {Kind::status, std::move(url), status}; }
  // A fetch the player will not make or finish: a scheme other than http(s), a body past its cap.
  static HTTPSourceError refused(std::string url, std::string reason) {
    return {Kind::refused, std::move(url), 0, 0, 0, std::move(reason)};
  }
  bool operator==(const HTTPSourceError&) const = default;

  // "not an HTTP response: <url>", "no byte ranges from <url> (status <status>)",
  // "block <index> of <url>: status <status>, <bytes> bytes", "<url>: status <code>",
  // "<url>: <reason>"
  std::string description() const;
};

}  // namespace tamsel::player
