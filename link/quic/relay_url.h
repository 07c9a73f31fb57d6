#pragma once
// A relay server's address as a ticket carries it: an absolute URL, and for the web schemes
// (http, https, ws, wss) one with a host and a numeric port if any.
#include <expected>
#include <string>
#include <string_view>

namespace tamsel::link::quic {

// The URL as written with its scheme in lower case, or a description of what is wrong with it.
std::expected<std::string, std::string> parseRelayURL(std::string_view text);

}  // namespace tamsel::link::quic
