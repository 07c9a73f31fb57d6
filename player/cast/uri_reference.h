#pragma once
// On Linux: RFC 3986 URL references for the media server's HLS playlists that captions are made for.
// URIReference: URL references as RFC 3986 has them, for the caption road's origin playlists:
// parsing into components, resolving a relative reference against a base (section 5.2, with dot
// segments removed), and the origin's remote and same-origin checks. Only ASCII URI characters
// and well-formed percent escapes are accepted; anything else does not parse.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tamsel::player {

struct URIReference {
  std::optional<std::string> scheme;
  std::optional<std::string> authority;
  std::string path;
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  // Parts of the authority.
  std::optional<std::string> user;  // the userinfo before '@', password included
  std::string host;                 // lowercased
  std::optional<std::uint16_t> port;

  static std::optional<URIReference> parse(std::string_view text);
  // The absolute URL of `reference` against this absolute URL; none when either does not parse.
  std::optional<URIReference> resolving(std::string_view reference) const;
  std::string text() const;

  // http or https, a host, no user or password, no fragment (a query is fine).
  bool remote() const;
  // The explicit port, or the scheme's default (443 for https, 80 otherwise).
  std::uint16_t effectivePort() const;
  // Same lowercased scheme, host and effective port.
  bool sameOrigin(const URIReference& other) const;
};

}  // namespace tamsel::player
