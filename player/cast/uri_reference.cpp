#include "player/cast/uri_reference.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <string_view>

namespace tamsel::player {
namespace {

bool isHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// Unreserved, reserved and '%' followed by two hex digits: the only characters of a URI.
bool uriCharacters(std::string_view text) {
  static constexpr std::string_view allowed = "-._~:/?#[]@!$&'()*+,;=";
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (std::isalnum(static_cast<unsigned char>(c)) != 0 || allowed.find(c) != std::string_view::npos) continue;
    if (c == '%' && i + 2 < text.size() && isHex(text[i + 1]) && isHex(text[i + 2])) {
      i += 2;
      continue;
    }
    return false;
  }
  return true;
}

bool validScheme(std::string_view scheme) {
  if (scheme.empty() || std::isalpha(static_cast<unsigned char>(scheme.front())) == 0) return false;
  return std::ranges::all_of(scheme, [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '+' || c == '-' || c == '.';
  });
}

std::string lowered(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// userinfo "@" host [":" port], the host an IP literal in brackets or a name without ':'.
bool splitAuthority(URIReference& url) {
  std::string_view rest = *url.authority;
  if (const auto at = rest.rfind('@'); at != std::string_view::npos) {
    url.user = std::string(rest.substr(0, at));
    rest.remove_prefix(at + 1);
  }
  std::string_view host;
  if (rest.starts_with('[')) {
    const auto close = rest.find(']');
    if (close == std::string_view::npos) return false;
    host = rest.substr(0, close + 1);
    rest.remove_prefix(close + 1);
    if (!rest.empty() && rest.front() != ':') return false;
  } else {
    const auto colon = rest.find(':');
    host = rest.substr(0, colon);
    rest.remove_prefix(colon == std::string_view::npos ? rest.size() : colon);
    if (host.find_first_of("[]") != std::string_view::npos) return false;
  }
  if (!rest.empty()) {
    const std::string_view digits = rest.substr(1);
    if (!digits.empty()) {
      unsigned port = 0;
      const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
      if (error != std::errc() || end != digits.data() + digits.size() || port > 65535) return false;
      url.port = static_cast<std::uint16_t>(port);
    }
  }
  url.host = lowered(host);
  return true;
}

// Section 5.2.4.
std::string removeDotSegments(std::string_view input) {
  std::string output;
  while (!input.empty()) {
    if (input.starts_with("../")) {
      input.remove_prefix(3);
    } else if (input.starts_with("./")) {
      input.remove_prefix(2);
    } else if (input.starts_with("/./")) {
      input.remove_prefix(2);
    } else if (input == "/.") {
      input = "/";
    } else if (input.starts_with("/../") || input == "/..") {
      input = input.size() == 3 ? std::string_view("/") : input.substr(3);
      const auto slash = output.rfind('/');
      output.erase(slash == std::string::npos ? 0 : slash);
    } else if (input == "." || input == "..") {
      input = {};
    } else {
      const auto next = input.find('/', input.starts_with('/') ? 1 : 0);
      output.append(input.substr(0, next));
      input.remove_prefix(next == std::string_view::npos ? input.size() : next);
    }
  }
  return output;
}

}  // namespace

std::optional<URIReference> URIReference::parse(std::string_view text) {
  if (!uriCharacters(text)) return std::nullopt;
  URIReference url;
  // Appendix B: ^(([^:/?#]+):)?(//([^/?#]*))?([^?#]*)(\?([^#]*))?(#(.*))?
  if (const auto hash = text.find('#'); hash != std::string_view::npos) {
    url.fragment = std::string(text.substr(hash + 1));
    text = text.substr(0, hash);
  }
  if (const auto question = text.find('?'); question != std::string_view::npos) {
    url.query = std::string(text.substr(question + 1));
    text = text.substr(0, question);
  }
  if (const auto colon = text.find(':'); colon != std::string_view::npos && colon > 0 &&
                                         text.substr(0, colon).find('/') == std::string_view::npos) {
    if (!validScheme(text.substr(0, colon))) return std::nullopt;
    url.scheme = std::string(text.substr(0, colon));
    text.remove_prefix(colon + 1);
  }
  if (text.starts_with("//")) {
    text.remove_prefix(2);
    const auto slash = text.find('/');
    url.authority = std::string(text.substr(0, slash));
    text.remove_prefix(slash == std::string_view::npos ? text.size() : slash);
    if (!splitAuthority(url)) return std::nullopt;
  }
  url.path = std::string(text);
  return url;
}

std::optional<URIReference> URIReference::resolving(std::string_view text) const {
  if (!scheme) return std::nullopt;
  auto reference = parse(text);
  if (!reference) return std::nullopt;
  URIReference target;
  if (reference->scheme) {
    target = *reference;
    target.path = removeDotSegments(reference->path);
  } else {
    if (reference->authority) {
      target = *reference;
      target.path = removeDotSegments(reference->path);
    } else {
      target.authority = authority;
      target.user = user;
      target.host = host;
      target.port = port;
      if (reference->path.empty()) {
        target.path = path;
        target.query = reference->query ? reference->query : query;
      } else {
        if (reference->path.starts_with('/')) {
          target.path = removeDotSegments(reference->path);
        } else {
          const auto slash = path.rfind('/');
          const std::string merged = authority && path.empty() ? "/" + reference->path
                                     : slash == std::string::npos ? reference->path
                                                                  : path.substr(0, slash + 1) + reference->path;
          target.path = removeDotSegments(merged);
        }
        target.query = reference->query;
      }
    }
    target.scheme = scheme;
    target.fragment = reference->fragment;
  }
  return target;
}

std::string URIReference::text() const {
  std::string out;
  if (scheme) out += *scheme + ":";
  if (authority) out += "//" + *authority;
  out += path;
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

bool URIReference::remote() const {
  if (!scheme) return false;
  const std::string lower = lowered(*scheme);
  return (lower == "http" || lower == "https") && authority && !host.empty() && !user && !fragment;
}

std::uint16_t URIReference::effectivePort() const {
  if (port) return *port;
  return scheme && lowered(*scheme) == "https" ? 443 : 80;
}

bool URIReference::sameOrigin(const URIReference& other) const {
  return scheme && other.scheme && lowered(*scheme) == lowered(*other.scheme) && host == other.host &&
         effectivePort() == other.effectivePort();
}

}  // namespace tamsel::player
