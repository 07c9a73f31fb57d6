#include "platform/http/hub/hub_environment.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <vector>

#include "platform/base/file.h"
#include "platform/http/hub/hub_answers.h"

namespace tamsel::platform::hub {
namespace {

std::string trimmed(std::string text) {
  auto space = [](unsigned char c) { return std::isspace(c) != 0; };
  while (!text.empty() && space(text.back())) text.pop_back();
  auto start = std::ranges::find_if_not(text, space);
  return std::string(start, text.end());
}

bool truthy(std::optional<std::string> value) {
  if (!value) return false;
  std::string upper = trimmed(*value);
  std::ranges::transform(upper, upper.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return upper == "1" || upper == "ON" || upper == "YES" || upper == "TRUE";
}

// Seconds as a duration, bounded to a day: the environment here may ask for 1.5e9 s, which would
// overflow a deadline.
std::optional<Clock::Duration> seconds(std::optional<std::string> value) {
  if (!value) return std::nullopt;
  char* end = nullptr;
  std::string text = trimmed(*value);
  double parsed = std::strtod(text.c_str(), &end);
  if (text.empty() || end != text.c_str() + text.size() || !(parsed > 0)) return std::nullopt;
  parsed = std::min(parsed, 86400.0);
  return std::chrono::duration_cast<Clock::Duration>(std::chrono::duration<double>(parsed));
}

std::optional<std::string> nonEmpty(std::optional<std::string> value) {
  if (!value || value->empty()) return std::nullopt;
  return value;
}

// HOME, else the account's home folder (as "~" expands), else "/".
std::filesystem::path homeFolder(const Lookup& lookup) {
  if (auto home = nonEmpty(lookup("HOME"))) return *home;
  std::vector<char> buffer(16384);
  passwd entry{}, *found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir)
    return found->pw_dir;
  return "/";
}

}  // namespace

std::filesystem::path hubHome(const Lookup& lookup) {
  if (auto value = nonEmpty(lookup("HF_HOME"))) return *value;
  if (auto xdg = nonEmpty(lookup("XDG_CACHE_HOME"))) return std::filesystem::path(*xdg) / "huggingface";
  return homeFolder(lookup) / ".cache" / "huggingface";
}

std::filesystem::path hubCacheFolder(const Lookup& lookup) {
  if (auto cache = nonEmpty(lookup("HF_HUB_CACHE"))) return *cache;
  if (auto legacy = nonEmpty(lookup("HUGGINGFACE_HUB_CACHE"))) return *legacy;
  return hubHome(lookup) / "hub";
}

std::optional<std::string> processVariable(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

HubEnvironment HubEnvironment::read(const Lookup& lookup) {
  HubEnvironment environment;
  if (auto endpoint = nonEmpty(lookup("HF_ENDPOINT"))) {
    environment.endpoint = trimmed(*endpoint);
    while (environment.endpoint.ends_with('/')) environment.endpoint.pop_back();
  }
  const std::filesystem::path home = hubHome(lookup);
  environment.cache = hubCacheFolder(lookup);
  if (auto token = nonEmpty(lookup("HF_TOKEN"))) {
    environment.token = trimmed(*token);
  } else {
    std::filesystem::path file = nonEmpty(lookup("HF_TOKEN_PATH")).value_or((home / "token").string());
    const auto text = readFileText(file, file_limits::small);
    if (std::string token = trimmed(text.value_or(std::string())); !token.empty()) environment.token = token;
  }
  if (environment.token && environment.token->empty()) environment.token.reset();
  environment.offline = truthy(lookup("HF_HUB_OFFLINE"));
  if (auto timeout = seconds(lookup("HF_HUB_DOWNLOAD_TIMEOUT"))) environment.downloadTimeout = *timeout;
  if (auto timeout = seconds(lookup("HF_HUB_ETAG_TIMEOUT"))) environment.metadataTimeout = *timeout;
  return environment;
}

HubEnvironment HubEnvironment::current() {
  return read(processVariable);
}

std::string HubEnvironment::address() const { return shownAddress(endpoint); }

}  // namespace tamsel::platform::hub
