#pragma once
// Addresses as the pack store reads them from documents and the environment: enough of RFC 3986 to
// tell the scheme and the host of an absolute URL, and to refuse text that is not a URL at all.
#include <optional>
#include <string>
#include <string_view>

namespace tamsel::engine::MLXPackStore {

struct URLParts {
  std::string scheme;               // as written ("https")
  std::optional<std::string> host;  // as written, without user information and port; none when empty
};

// None for text that is not an absolute URL: no scheme, a character outside the URL's set (space,
// control, non-ASCII, '\\', '"', '<', '>', '^', '`', '{', '|', '}'), a bad percent escape, or a port that
// is not a number.
std::optional<URLParts> parseURL(std::string_view text);

}  // namespace tamsel::engine::MLXPackStore
