#include "link/quic/relay_url.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace tamsel::link::quic {

namespace {

bool isWebScheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss";
}

bool isURLByte(unsigned char c) {
  static constexpr std::string_view refused = "\"<>\\^`{|}";
  return c > 0x20 && c < 0x7f && refused.find(static_cast<char>(c)) == std::string_view::npos;
}

}  // namespace

std::expected<std::string, std::string> parseRelayURL(std::string_view text) {
  const std::size_t colon = text.find(':');
  const auto schemeByte = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.'; };
  if (colon == 0 || colon == std::string_view::npos || !std::isalpha(static_cast<unsigned char>(text[0])) ||
      !std::all_of(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(colon), schemeByte)) {
    return std::unexpected("relative URL without a base");
  }
  if (!std::ranges::all_of(text, [](char c) { return isURLByte(static_cast<unsigned char>(c)); })) {
    return std::unexpected("invalid character in URL");
  }
  std::string url(text);
  std::transform(url.begin(), url.begin() + static_cast<std::ptrdiff_t>(colon), url.begin(),
                 [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
  const std::string_view scheme = std::string_view(url).substr(0, colon);
  if (!isWebScheme(scheme)) return url;

  std::string_view rest = std::string_view(url).substr(colon + 1);
  if (!rest.starts_with("//")) return std::unexpected("empty host");
  rest.remove_prefix(2);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  authority = authority.substr(authority.find('@') == std::string_view::npos ? 0 : authority.rfind('@') + 1);
  std::string_view host = authority;
  std::string_view port;
  const std::size_t portColon = authority.rfind(':');
  if (portColon != std::string_view::npos && authority.find(']', portColon) == std::string_view::npos) {
    host = authority.substr(0, portColon);
    port = authority.substr(portColon + 1);
  }
  if (host.empty() || host == "[]") return std::unexpected("empty host");
  unsigned value = 0;
  const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), value);
  if (!port.empty() && (error != std::errc{} || end != port.data() + port.size() || value > 65535)) {
    return std::unexpected("invalid port number");
  }
  return url;
}

}  // namespace tamsel::link::quic
