#include "engine/packs/registry/url_text.h"

#include <algorithm>
#include <cctype>

namespace tamsel::engine::MLXPackStore {

namespace {

bool isURLCharacter(unsigned char c) {
  if (c <= 0x20 || c >= 0x7f) return false;
  return std::string_view("\\\"<>^`{|}").find(static_cast<char>(c)) == std::string_view::npos;
}

bool escapesAreWhole(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') continue;
    if (i + 2 >= text.size() || !std::isxdigit(static_cast<unsigned char>(text[i + 1])) ||
        !std::isxdigit(static_cast<unsigned char>(text[i + 2])))
      return false;
    i += 2;
  }
  return true;
}

}  // namespace

std::optional<URLParts> parseURL(std::string_view text) {
  if (text.empty() || !std::ranges::all_of(text, [](char c) { return isURLCharacter(static_cast<unsigned char>(c)); }) ||
      !escapesAreWhole(text))
    return std::nullopt;
  const size_t colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(text[0])))
    return std::nullopt;
  const std::string_view scheme = text.substr(0, colon);
  if (!std::ranges::all_of(scheme, [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.'; }))
    return std::nullopt;
  URLParts parts{std::string(scheme), std::nullopt};
  std::string_view rest = text.substr(colon + 1);
  if (!rest.starts_with("//")) return parts;
  rest.remove_prefix(2);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (const size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::string_view host = authority;
  if (authority.starts_with('[')) {  // an IPv6 literal keeps its colons
    const size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = authority.substr(0, close + 1);
    authority.remove_prefix(close + 1);
    if (!authority.empty() && authority.front() != ':') return std::nullopt;
  } else if (const size_t portColon = authority.find(':'); portColon != std::string_view::npos) {
    host = authority.substr(0, portColon);
    authority.remove_prefix(portColon);
  } else {
    authority = {};
  }
  if (authority.starts_with(':') &&
      !std::ranges::all_of(authority.substr(1), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }))
    return std::nullopt;
  if (!host.empty()) parts.host = std::string(host);
  return parts;
}

}  // namespace tamsel::engine::MLXPackStore
