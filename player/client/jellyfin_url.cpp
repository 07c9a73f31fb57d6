#include "player/client/jellyfin_url.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>

#include <boost/url.hpp>

namespace tamsel::player {
namespace {

bool isUnreserved(unsigned char c) { return std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~'; }

// RFC 3986 path characters besides "/" (the URL loading system's path set).
bool pathAllowed(unsigned char c) {
  return isUnreserved(c) || std::string_view("!$&'()*+,;=:@/").find(static_cast<char>(c)) != std::string_view::npos;
}

// The query set without "&" (which would end the pair), and without "=" within a name.
bool queryAllowed(unsigned char c, bool name) {
  if (c == '&' || (name && c == '=')) return false;
  return isUnreserved(c) || std::string_view("!$'()*+,;=:@/?").find(static_cast<char>(c)) != std::string_view::npos;
}

template <class Allowed>
std::string percentEncoded(std::string_view text, Allowed allowed) {
  std::string out;
  for (unsigned char c : text) {
    if (allowed(c)) {
      out.push_back(static_cast<char>(c));
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      out += hex;
    }
  }
  return out;
}

// A path keeps the escapes it already holds ("%" and two hex digits: a segment encoded by
// pathSegment), so that they reach the server as they are; a lone "%" is encoded.
std::string pathEncoded(std::string_view path) {
  std::string out;
  for (std::size_t i = 0; i < path.size(); ++i) {
    const bool escape = path[i] == '%' && i + 2 < path.size() &&
                        std::isxdigit(static_cast<unsigned char>(path[i + 1])) &&
                        std::isxdigit(static_cast<unsigned char>(path[i + 2]));
    if (escape) {
      out.append(path.substr(i, 3));
      i += 2;
    } else {
      out += percentEncoded(path.substr(i, 1), pathAllowed);
    }
  }
  return out;
}

bool sameTextIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::ranges::equal(a, b, [](unsigned char x, unsigned char y) { return std::tolower(x) == std::tolower(y); });
}

struct Components {
  std::string scheme;
  std::string authority;  // userinfo, host and port as typed
  std::string host;
  std::string path;
};

// Splits an absolute URL; none when it does not parse: a scheme that is not a letter followed by
// letters, digits, "+", "-" or ".", a port that is not a number up to 65535, a bracketed host that
// does not close, or characters no URL may hold (controls and spaces).
std::optional<Components> split(std::string_view text) {
  if (std::ranges::any_of(text, [](unsigned char c) { return c <= ' ' || c == 0x7f; })) return std::nullopt;
  const auto schemeEnd = text.find("://");
  if (schemeEnd == std::string_view::npos || schemeEnd == 0) return std::nullopt;
  Components parts;
  parts.scheme = std::string(text.substr(0, schemeEnd));
  if (!std::isalpha(static_cast<unsigned char>(parts.scheme[0])) ||
      !std::ranges::all_of(parts.scheme, [](unsigned char c) { return std::isalnum(c) || c == '+' || c == '-' || c == '.'; })) {
    return std::nullopt;
  }
  std::string_view rest = text.substr(schemeEnd + 3);
  rest = rest.substr(0, rest.find('#'));
  rest = rest.substr(0, rest.find('?'));
  const auto pathStart = rest.find('/');
  parts.authority = std::string(rest.substr(0, pathStart));
  parts.path = pathStart == std::string_view::npos ? "" : std::string(rest.substr(pathStart));
  std::string_view hostPort = parts.authority;
  if (auto at = hostPort.rfind('@'); at != std::string_view::npos) hostPort.remove_prefix(at + 1);
  std::string_view port;
  if (hostPort.starts_with('[')) {
    const auto close = hostPort.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    parts.host = std::string(hostPort.substr(0, close + 1));
    std::string_view after = hostPort.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return std::nullopt;
      port = after.substr(1);
    }
  } else {
    const auto colon = hostPort.find(':');
    parts.host = std::string(hostPort.substr(0, colon));
    if (colon != std::string_view::npos) port = hostPort.substr(colon + 1);
  }
  if (!port.empty()) {
    unsigned value = 0;
    auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), value);
    if (error != std::errc() || end != port.data() + port.size() || value > 65535) return std::nullopt;
  }
  return parts;
}

}  // namespace

std::optional<std::string> serverURL(std::string_view userInput) {
  auto isSpace = [](unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (!userInput.empty() && isSpace(userInput.front())) userInput.remove_prefix(1);
  while (!userInput.empty() && isSpace(userInput.back())) userInput.remove_suffix(1);
  if (userInput.empty()) return std::nullopt;
  std::string text(userInput);
  if (text.find("://") == std::string::npos) text = "https://" + text;
  auto parts = split(text);
  if (!parts || parts->host.empty()) return std::nullopt;
  std::string& path = parts->path;
  for (std::size_t at = 0; at + 4 <= path.size(); ++at) {
    if (!sameTextIgnoringCase(std::string_view(path).substr(at, 4), "/web")) continue;
    if (at + 4 == path.size() || path[at + 4] == '/') path.resize(at);
    break;  // only the first occurrence counts
  }
  while (!path.empty() && path.back() == '/') path.pop_back();
  return parts->scheme + "://" + parts->authority + path;
}

std::string requestURL(std::string_view server, std::string_view path, const JellyfinQuery& query) {
  std::string url(server);
  while (!url.empty() && url.back() == '/') url.pop_back();
  while (path.starts_with('/')) path.remove_prefix(1);
  url += '/';
  url += pathEncoded(path);
  char separator = '?';
  for (const auto& [name, value] : query) {
    url += separator;
    url += percentEncoded(name, [](unsigned char c) { return queryAllowed(c, true); });
    url += '=';
    url += percentEncoded(value, [](unsigned char c) { return queryAllowed(c, false); });
    separator = '&';
  }
  return url;
}

std::string pathSegment(std::string_view text) {
  // "." and ".." alone are the dot-segments a path resolves; a dot anywhere else is a character.
  if (text == "." || text == "..") return text == "." ? "%2E" : "%2E%2E";
  return boost::urls::encode(text, boost::urls::unreserved_chars);
}

std::string requestPath(std::initializer_list<std::string_view> segments) {
  std::string path;
  for (const std::string_view segment : segments) {
    path += '/';
    path += pathSegment(segment);
  }
  return path;
}

std::optional<std::string> urlHost(std::string_view url) {
  auto parts = split(url);
  if (!parts) return std::nullopt;
  std::string_view host = parts->host;
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  return std::string(host);
}

std::string loggableURL(std::string_view url) {
  // The URL parser tells user info from an "@" in the path; text it cannot parse is not shown at all.
  auto parsed = boost::urls::parse_uri(url);
  if (!parsed) return "(not a URL)";
  std::string shown(parsed->scheme());
  shown += ':';
  if (parsed->has_authority()) {
    shown += "//";
    shown += parsed->encoded_host_and_port();
  }
  shown += parsed->encoded_path();
  return shown;
}

}  // namespace tamsel::player
