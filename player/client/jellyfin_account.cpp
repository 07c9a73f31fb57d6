#include "player/client/jellyfin_account.h"

#include <cctype>

#include "platform/os/json.h"
#include "player/client/jellyfin_url.h"
#include "protocol/wire/json_coding.h"

namespace tamsel::player {

std::string JellyfinAccount::title() const {
  if (serverName) return *serverName;
  if (auto host = urlHost(server); host && !host->empty()) return *host;
  return server;
}

std::string JellyfinAccount::jsonText() const {
  auto text = platform::plainJSON(protocol::encode(*this));
  return text ? *text : std::string();
}

std::expected<JellyfinAccount, protocol::DecodeError> JellyfinAccount::fromJSONText(std::string_view text) {
  return protocol::decodeText<JellyfinAccount>(text);
}

int standardCompare(std::string_view a, std::string_view b) {
  auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (isDigit(a[i]) && isDigit(b[j])) {
      std::size_t iEnd = i, jEnd = j;
      while (iEnd < a.size() && isDigit(a[iEnd])) ++iEnd;
      while (jEnd < b.size() && isDigit(b[jEnd])) ++jEnd;
      std::string_view x = a.substr(i, iEnd - i), y = b.substr(j, jEnd - j);
      while (x.size() > 1 && x.front() == '0') x.remove_prefix(1);
      while (y.size() > 1 && y.front() == '0') y.remove_prefix(1);
      if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
      if (int order = x.compare(y); order != 0) return order < 0 ? -1 : 1;
      i = iEnd;
      j = jEnd;
      continue;
    }
    const int x = std::tolower(static_cast<unsigned char>(a[i])), y = std::tolower(static_cast<unsigned char>(b[j]));
    if (x != y) return x < y ? -1 : 1;
    ++i;
    ++j;
  }
  if (i == a.size() && j == b.size()) return 0;
  return i == a.size() ? -1 : 1;
}

}  // namespace tamsel::player

std::size_t std::hash<tamsel::player::JellyfinAccount>::operator()(const tamsel::player::JellyfinAccount& account) const noexcept {
  std::size_t seed = 0;
  auto mix = [&](std::string_view text) { seed ^= std::hash<std::string_view>{}(text) + 0x9e3779b97f4a7c15ull + (seed << 6) + (seed >> 2); };
  mix(account.server);
  mix(account.serverName ? "1" + *account.serverName : "0");
  mix(account.userId);
  mix(account.userName ? "1" + *account.userName : "0");
  mix(account.token);
  return seed;
}
