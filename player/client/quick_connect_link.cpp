#include "player/client/quick_connect_link.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <utility>
#include <vector>

#include "player/client/jellyfin_url.h"

namespace tamsel::player {

namespace {

// RFC 3986 query characters, less "&" (it separates pairs), "=" in names and "+" (which some readers
// take for a space).
bool keptInQuery(unsigned char c, bool name) {
  if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') return true;
  switch (c) {
    case '!':
    case '$':
    case '\'':
    case '(':
    case ')':
    case '*':
    case ',':
    case ';':
    case ':':
    case '@':
    case '/':
    case '?':
      return true;
    case '=':
      return !name;
    default:
      return false;
  }
}

std::string escaped(std::string_view text, bool name) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (keptInQuery(c, name)) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent sequences decoded; "+" stays a plus sign; a broken sequence stays as written.
std::string unescaped(std::string_view text) {
  std::string out;
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (text[at] == '%' && at + 2 < text.size() && hexValue(text[at + 1]) >= 0 && hexValue(text[at + 2]) >= 0) {
      out += static_cast<char>(hexValue(text[at + 1]) * 16 + hexValue(text[at + 2]));
      at += 2;
    } else {
      out += text[at];
    }
  }
  return out;
}

}  // namespace

std::string_view QuickConnectLink::host() { return TAMSEL_WEB_HOST; }

std::string QuickConnectLink::url() const {
  std::vector<std::pair<std::string_view, std::string_view>> pairs{{"s", server}};
  if (serverId) pairs.emplace_back("i", *serverId);
  if (serverName) pairs.emplace_back("n", *serverName);
  pairs.emplace_back("c", code);
  std::string fragment;
  for (const auto& [name, value] : pairs) {
    if (!fragment.empty()) fragment += '&';
    fragment += escaped(name, true) + "=" + escaped(value, false);
  }
  return "https://" + std::string(host()) + std::string(path) + "#" + fragment;
}

std::optional<QuickConnectLink> QuickConnectLink::fromURL(std::string_view url) {
  constexpr std::string_view scheme = "https://";
  if (url.size() < scheme.size()) return std::nullopt;
  for (std::size_t at = 0; at < scheme.size(); ++at) {
    if (std::tolower(static_cast<unsigned char>(url[at])) != scheme[at]) return std::nullopt;
  }
  const auto hash = url.find('#');
  if (hash == std::string_view::npos) return std::nullopt;
  const auto fragment = url.substr(hash + 1);
  const auto beforeFragment = url.substr(0, hash);
  const auto rest = beforeFragment.substr(scheme.size());
  const auto pathStart = rest.find_first_of("/?");
  const auto authority = rest.substr(0, pathStart);
  if (authority != host()) return std::nullopt;
  const auto afterHost = pathStart == std::string_view::npos ? std::string_view{} : rest.substr(pathStart);
  const auto pathPart = afterHost.substr(0, afterHost.find('?'));
  if (!pathPart.starts_with(path)) return std::nullopt;

  std::map<std::string, std::string> values;
  std::size_t start = 0;
  while (start <= fragment.size()) {
    const auto end = std::min(fragment.find('&', start), fragment.size());
    const auto pair = fragment.substr(start, end - start);
    if (!pair.empty()) {
      const auto equals = pair.find('=');
      values.emplace(unescaped(pair.substr(0, equals)),
                     equals == std::string_view::npos ? std::string{} : unescaped(pair.substr(equals + 1)));
    }
    start = end + 1;
  }
  if (values.empty()) return std::nullopt;
  const auto server = values.find("s");
  const auto code = values.find("c");
  if (server == values.end() || !urlHost(server->second) || code == values.end() || code->second.empty())
    return std::nullopt;
  QuickConnectLink link{.server = server->second, .code = code->second};
  if (auto id = values.find("i"); id != values.end()) link.serverId = id->second;
  if (auto name = values.find("n"); name != values.end()) link.serverName = name->second;
  return link;
}

}  // namespace tamsel::player
