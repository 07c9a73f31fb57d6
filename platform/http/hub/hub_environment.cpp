#include "platform/http/hub/hub_environment.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>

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

}  // namespace

HubEnvironment HubEnvironment::read(const std::function<std::optional<std::string>(const char*)>& lookup) {
  HubEnvironment environment;
  if (auto endpoint = nonEmpty(lookup("HF_ENDPOINT"))) {
    environment.endpoint = trimmed(*endpoint);
    while (environment.endpoint.ends_with('/')) environment.endpoint.pop_back();
  }
  std::filesystem::path home;
  if (auto value = nonEmpty(lookup("HF_HOME"))) {
    home = *value;
  } else if (auto xdg = nonEmpty(lookup("XDG_CACHE_HOME"))) {
    home = std::filesystem::path(*xdg) / "huggingface";
  } else {
    home = std::filesystem::path(nonEmpty(lookup("HOME")).value_or("/")) / ".cache" / "huggingface";
  }
  if (auto cache = nonEmpty(lookup("HF_HUB_CACHE"))) {
    environment.cache = *cache;
  } else if (auto legacy = nonEmpty(lookup("HUGGINGFACE_HUB_CACHE"))) {
    environment.cache = *legacy;
  } else {
    environment.cache = home / "hub";
  }
  if (auto token = nonEmpty(lookup("HF_TOKEN"))) {
    environment.token = trimmed(*token);
  } else {
    std::filesystem::path file = nonEmpty(lookup("HF_TOKEN_PATH")).value_or((home / "token").string());
    std::ifstream in(file);
    std::stringstream text;
    if (in) text << in.rdbuf();
    if (std::string token = trimmed(text.str()); !token.empty()) environment.token = token;
  }
  if (environment.token && environment.token->empty()) environment.token.reset();
  environment.offline = truthy(lookup("HF_HUB_OFFLINE"));
  if (auto timeout = seconds(lookup("HF_HUB_DOWNLOAD_TIMEOUT"))) environment.downloadTimeout = *timeout;
  if (auto timeout = seconds(lookup("HF_HUB_ETAG_TIMEOUT"))) environment.metadataTimeout = *timeout;
  return environment;
}

HubEnvironment HubEnvironment::current() {
  return read([](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
  });
}

std::string HubEnvironment::address() const {
  std::string_view text = endpoint;
  auto scheme = text.find("://");
  std::string_view rest = scheme == std::string_view::npos ? text : text.substr(scheme + 3);
  std::string_view prefix = scheme == std::string_view::npos ? "" : text.substr(0, scheme + 3);
  if (auto at = rest.find('@'); at != std::string_view::npos && at < rest.find('/')) rest.remove_prefix(at + 1);
  if (auto query = rest.find_first_of("?#"); query != std::string_view::npos) rest = rest.substr(0, query);
  return std::string(prefix) + std::string(rest);
}

}  // namespace tamsel::platform::hub
