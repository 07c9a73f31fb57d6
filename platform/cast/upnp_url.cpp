#include "platform/cast/upnp_url.h"

#include <arpa/inet.h>

#include <cctype>
#include <charconv>

namespace tamsel::platform::cast {

namespace {

constexpr std::size_t maxURLBytes = 1024;

bool hasControlCharacter(std::string_view text) {
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte == 0x7f) return true;
  }
  return false;
}

bool isDottedIPv4(const std::string& host) {
  in_addr address{};
  return inet_pton(AF_INET, host.c_str(), &address) == 1;
}

}  // namespace

std::string UpnpURL::text() const { return "http://" + host + ":" + std::to_string(port) + path; }

std::optional<UpnpURL> parseUpnpURL(std::string_view text) {
  if (text.size() > maxURLBytes || hasControlCharacter(text)) return std::nullopt;
  constexpr std::string_view scheme = "http://";
  if (text.size() < scheme.size()) return std::nullopt;
  for (std::size_t i = 0; i < scheme.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != scheme[i]) return std::nullopt;
  }
  text.remove_prefix(scheme.size());
  const auto slash = text.find_first_of("/?#");
  const std::string_view authority = text.substr(0, slash);
  std::string_view rest = slash == std::string_view::npos ? std::string_view() : text.substr(slash);
  if (authority.find('@') != std::string_view::npos) return std::nullopt;
  UpnpURL url;
  const auto colon = authority.find(':');
  url.host = std::string(authority.substr(0, colon));
  if (colon != std::string_view::npos) {
    const std::string_view digits = authority.substr(colon + 1);
    unsigned port = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() || port == 0 || port > 65535) {
      return std::nullopt;
    }
    url.port = static_cast<std::uint16_t>(port);
  }
  if (!isDottedIPv4(url.host)) return std::nullopt;
  if (const auto fragment = rest.find('#'); fragment != std::string_view::npos) rest = rest.substr(0, fragment);
  url.path = rest.empty() || rest.front() != '/' ? "/" + std::string(rest) : std::string(rest);
  return url;
}

std::optional<UpnpURL> resolveUpnpURL(const UpnpURL& base, std::string_view reference) {
  if (reference.size() > maxURLBytes || hasControlCharacter(reference) || reference.empty()) return std::nullopt;
  if (reference.find("://") != std::string_view::npos) return parseUpnpURL(reference);
  if (reference.starts_with("//")) return std::nullopt;  // another host, without a scheme
  UpnpURL resolved = base;
  if (reference.front() == '/') {
    resolved.path = std::string(reference);
  } else {
    std::string_view directory = base.path;
    if (const auto query = directory.find('?'); query != std::string_view::npos) directory = directory.substr(0, query);
    directory = directory.substr(0, directory.rfind('/') + 1);
    resolved.path = std::string(directory) + std::string(reference);
  }
  if (const auto fragment = resolved.path.find('#'); fragment != std::string::npos) resolved.path.resize(fragment);
  return resolved;
}

}  // namespace tamsel::platform::cast
