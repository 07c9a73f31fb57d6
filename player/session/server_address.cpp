#include "player/session/server_address.h"

#include <cstdint>

#include <boost/url.hpp>

#include "player/session/ascii_text.h"

namespace tamsel::player {

namespace urls = boost::urls;

namespace {

std::uint32_t effectivePort(const urls::url_view& url) {
  if (url.has_port()) return url.port_number();
  return asciiLower(url.scheme()) == "https" ? 443 : 80;
}

}  // namespace

std::optional<std::string> resolvedServerAddress(std::string_view server, std::string_view reference) {
  const std::string baseText = std::string(server) + (server.ends_with('/') ? "" : "/");
  auto base = urls::parse_uri(baseText);
  auto ref = urls::parse_uri_reference(reference);
  if (!base || !ref) return std::nullopt;
  urls::url resolved;
  if (!urls::resolve(*base, *ref, resolved)) return std::nullopt;
  if (reference.starts_with('/')) {
    std::string joined = std::string(server.ends_with('/') ? server.substr(0, server.size() - 1) : server);
    joined += reference;
    if (urls::parse_uri(joined)) return joined;
  }
  return std::string(resolved.buffer());
}

bool sameOrigin(std::string_view a, std::string_view b) {
  auto first = urls::parse_uri(a);
  auto second = urls::parse_uri(b);
  if (!first || !second || !first->has_authority() || !second->has_authority()) return false;
  return asciiLower(first->scheme()) == asciiLower(second->scheme()) &&
         asciiLower(first->encoded_host()) == asciiLower(second->encoded_host()) &&
         effectivePort(*first) == effectivePort(*second);
}

}  // namespace tamsel::player
