#include "app/settings/hub_settings.h"

#include <algorithm>
#include <cctype>

namespace tamsel::app {
namespace {

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return text;
}

bool loopbackHost(std::string_view host) {
  return host == "localhost" || host.starts_with("127.") || host == "[::1]";
}

}  // namespace

std::expected<std::optional<std::string>, std::string> HubSettings::parseAddress(std::string_view text) {
  std::string address(trimmed(text));
  while (address.ends_with('/')) address.pop_back();
  if (address.empty()) return std::optional<std::string>();
  const bool https = address.starts_with("https://");
  const bool http = address.starts_with("http://");
  if (!https && !http) return std::unexpected(std::string("The model hub's address starts with https://"));
  const std::string_view rest = std::string_view(address).substr(https ? 8 : 7);
  const std::string_view authority = rest.substr(0, rest.find('/'));
  std::string_view host = authority;
  if (!host.starts_with('[')) host = host.substr(0, host.find(':'));
  else host = host.substr(0, host.find(']') + 1);
  if (host.empty()) return std::unexpected(std::string("The model hub's address names no host"));
  if (authority.find('@') != std::string_view::npos)
    return std::unexpected(std::string("The model hub's address holds no user name: use the access token"));
  const auto bad = [](char c) { return std::isspace(static_cast<unsigned char>(c)) || c == '?' || c == '#'; };
  if (std::ranges::any_of(rest, bad)) return std::unexpected(std::string("The model hub's address has no spaces, query or fragment"));
  // The token travels to this host: in the clear only to this machine.
  if (http && !loopbackHost(host))
    return std::unexpected(std::string("The model hub's address starts with https:// (http:// only to this computer)"));
  return std::optional<std::string>(address);
}

std::optional<std::string> HubSettings::storedAddress(const platform::UserDefaults& suite) {
  auto stored = suite.stringForKey(addressKey);
  if (!stored) return std::nullopt;
  auto parsed = parseAddress(*stored);
  if (!parsed) return std::nullopt;  // written by hand and wrong: the environment's stands
  return *parsed;
}

std::expected<void, std::string> HubSettings::storeAddress(platform::UserDefaults& suite, std::string_view text) {
  auto parsed = parseAddress(text);
  if (!parsed) return std::unexpected(parsed.error());
  if (!*parsed) {
    suite.removeObject(addressKey);
    return {};
  }
  if (auto stored = suite.set(platform::DefaultsValue(**parsed), addressKey); !stored)
    return std::unexpected("The model hub's address was not stored: " + stored.error().description());
  return {};
}

bool HubSettings::hasStoredToken(const common::KeychainStore& keychain) {
  auto token = keychain.get(tokenAccount);
  return token && !trimmed(*token).empty();
}

bool HubSettings::storeToken(const common::KeychainStore& keychain, std::string_view token) {
  const std::string_view value = trimmed(token);
  if (value.empty()) return keychain.remove(tokenAccount);
  return keychain.set(value, tokenAccount);
}

platform::hub::HubEnvironment HubSettings::environment(const platform::UserDefaults* suite, const common::KeychainStore* keychain,
                                                       const platform::hub::Lookup& lookup) {
  platform::hub::HubEnvironment environment = platform::hub::HubEnvironment::read(lookup);
  if (suite)
    if (auto address = storedAddress(*suite)) environment.endpoint = *address;
  if (keychain)
    if (auto token = keychain->get(tokenAccount); token && !trimmed(*token).empty()) environment.token = std::string(trimmed(*token));
  return environment;
}

platform::hub::HubClient::Options HubSettings::clientOptions(const platform::hub::Lookup& lookup) {
  platform::hub::HubClient::Options options;
  if (auto bundle = lookup("CURL_CA_BUNDLE"); bundle && !bundle->empty()) options.caFile = *bundle;
  return options;
}

}  // namespace tamsel::app
