#pragma once
// Addresses a server hands back, read against the server's own base address: a transcoding address
// resolved as the server meant it, and the origin test that decides whether a session's token may go
// with an address. Pure text work on RFC 3986 references.
#include <optional>
#include <string>
#include <string_view>

namespace tamsel::player {

// `reference` (absolute, beginning with "/", or relative) made absolute against `server`, a base
// address that may have a path of its own. One beginning with "/" goes below that path (a server
// reached under a sub-path writes its addresses without it); a relative one is resolved below the
// path; an absolute one stays as sent. None when `reference` does not parse.
std::optional<std::string> resolvedServerAddress(std::string_view server, std::string_view reference);

// Whether two absolute addresses share scheme and host (both without case) and effective port (the
// explicit one, else 443 for "https" and 80 for any other scheme).
bool sameOrigin(std::string_view a, std::string_view b);

}  // namespace tamsel::player
