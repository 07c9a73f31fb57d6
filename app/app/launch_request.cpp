#include "app/app/launch_request.h"

#include <algorithm>
#include <cctype>

namespace tamsel::app {

namespace {

bool plainToken(std::string_view token) {
  return !token.empty() && token.size() <= 512 &&
         std::ranges::all_of(token, [](char c) { return static_cast<unsigned char>(c) > 0x20 && c != 0x7F; });
}

}  // namespace

bool isPackName(std::string_view name) {
  return !name.empty() && name.size() <= 128 && !name.starts_with('.') && std::ranges::all_of(name, [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-';
  });
}

std::string LaunchRequest::text() const {
  std::string text = kind;
  for (const std::string& link : links) text += "\n" + link;
  if (plainToken(activationToken)) text += "\n" + std::string(tokenPrefix) + activationToken;
  if (isPackName(installedPack)) text += "\n" + std::string(installedPackPrefix) + installedPack;
  return text;
}

LaunchRequest LaunchRequest::parse(std::string_view text) {
  LaunchRequest request;
  bool first = true;
  while (true) {
    const auto end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    if (first) {
      request.kind = std::string(line);
    } else if (line.starts_with(tokenPrefix) && plainToken(line.substr(tokenPrefix.size()))) {
      request.activationToken = std::string(line.substr(tokenPrefix.size()));
    } else if (line.starts_with(installedPackPrefix)) {
      // One pack a request: a second line is as suspect as a bad name.
      const std::string_view name = line.substr(installedPackPrefix.size());
      if (!request.installedPack.empty()) request.refusal = "a second installed pack";
      else if (!isPackName(name)) request.refusal = "an installed pack's name that is not a pack name (" + std::to_string(name.size()) + " bytes)";
      else request.installedPack = std::string(name);
    } else if (!line.empty()) {
      request.links.emplace_back(line);
    }
    first = false;
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  if (request.refusal) request.installedPack.clear();
  return request;
}

}  // namespace tamsel::app
