#include "app/settings/hub_settings.h"

#include <algorithm>
#include <cctype>
#include <mutex>

#include <boost/url.hpp>

#include "platform/http/loopback_address.h"

namespace tamsel::app {
namespace {

namespace urls = boost::urls;

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return text;
}

// The token entered where no keyring keeps one, for this process's life.
struct SessionToken {
  std::mutex lock;
  std::string token;
};
SessionToken& sessionToken() {
  static SessionToken shared;
  return shared;
}

std::string hostOf(std::string_view address) {
  const auto parsed = urls::parse_uri(address);
  return parsed ? std::string(parsed->scheme()) + "://" + std::string(parsed->encoded_authority()) : std::string(address);
}

}  // namespace

std::expected<std::optional<std::string>, std::string> HubSettings::parseAddress(std::string_view text) {
  std::string address(trimmed(text));
  while (address.ends_with('/')) address.pop_back();
  if (address.empty()) return std::optional<std::string>();
  const auto bad = [](char c) { return std::isspace(static_cast<unsigned char>(c)) || c == '?' || c == '#'; };
  if (std::ranges::any_of(address, bad)) return std::unexpected(std::string("The model hub's address has no spaces, query or fragment"));
  const auto parsed = urls::parse_uri(address);
  if (!parsed && address.find("://") != std::string::npos)
    return std::unexpected(std::string("The model hub's address is not a web address"));
  const bool https = parsed && parsed->scheme_id() == urls::scheme::https;
  const bool http = parsed && parsed->scheme_id() == urls::scheme::http;
  if (!https && !http) return std::unexpected(std::string("The model hub's address starts with https://"));
  if (parsed->has_userinfo())
    return std::unexpected(std::string("The model hub's address holds no user name: use the access token"));
  if (!parsed->has_authority() || parsed->encoded_host().empty())
    return std::unexpected(std::string("The model hub's address names no host"));
  // Boost.URL 1.81 ends a host at a dotted address's last digit ("127.0.0.1.example.org"), leaving a
  // path that does not begin with "/".
  if (const auto path = parsed->encoded_path(); !path.empty() && !path.starts_with('/'))
    return std::unexpected(std::string("The model hub's address is not a web address"));
  // The token travels to this host: in the clear only to this computer.
  if (http && !platform::isPlainHttpToThisComputer(address))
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

void HubSettings::useTokenUntilQuit(std::string_view token) {
  SessionToken& session = sessionToken();
  const std::lock_guard hold(session.lock);
  session.token = std::string(trimmed(token));
}

bool HubSettings::hasSessionToken() {
  SessionToken& session = sessionToken();
  const std::lock_guard hold(session.lock);
  return !session.token.empty();
}

HubSettings::TokenChoice HubSettings::token(const platform::UserDefaults* suite, const common::KeychainStore* keychain,
                                            const platform::hub::Lookup& lookup) {
  const platform::hub::HubEnvironment own = platform::hub::HubEnvironment::read(lookup);
  const std::optional<std::string> typed = suite ? storedAddress(*suite) : std::nullopt;
  TokenChoice choice{.address = typed.value_or(own.endpoint)};
  if (keychain)
    if (auto stored = keychain->get(tokenAccount); stored && !trimmed(*stored).empty()) {
      // An earlier version's clear file held it: it was taken out and is used for this run only.
      choice.source = keychain->keptAcrossRuns(tokenAccount) ? TokenSource::keyring : TokenSource::session;
      choice.token = std::string(trimmed(*stored));
      return choice;
    }
  {
    SessionToken& session = sessionToken();
    const std::lock_guard hold(session.lock);
    if (!session.token.empty()) {
      choice.source = TokenSource::session;
      choice.token = session.token;
      return choice;
    }
  }
  if (!own.token) return choice;
  const auto variable = lookup("HF_TOKEN");
  if (variable && !trimmed(*variable).empty()) {
    choice.source = TokenSource::variable;
    choice.token = own.token;
    return choice;
  }
  // The login's token, for the hf tool's own hub: an address typed here is another hub.
  if (typed && hostOf(*typed) != hostOf(own.endpoint)) {
    choice.loginAllowedHere = suite->stringForKey(loginTokenAddressKey) == typed;
    if (!choice.loginAllowedHere) {
      choice.loginWithheld = true;
      return choice;
    }
  }
  choice.source = TokenSource::login;
  choice.token = own.token;
  return choice;
}

void HubSettings::allowLoginToken(platform::UserDefaults& suite, bool allow) {
  const auto typed = storedAddress(suite);
  if (allow && typed)
    (void)suite.set(platform::DefaultsValue(*typed), loginTokenAddressKey);
  else
    suite.removeObject(loginTokenAddressKey);
}

platform::hub::HubEnvironment HubSettings::environment(const platform::UserDefaults* suite, const common::KeychainStore* keychain,
                                                       const platform::hub::Lookup& lookup) {
  platform::hub::HubEnvironment environment = platform::hub::HubEnvironment::read(lookup);
  if (suite)
    if (auto address = storedAddress(*suite)) environment.endpoint = *address;
  environment.token = token(suite, keychain, lookup).token;
  return environment;
}

platform::hub::HubClient::Options HubSettings::clientOptions(const platform::hub::Lookup& lookup) {
  platform::hub::HubClient::Options options;
  if (auto bundle = lookup("CURL_CA_BUNDLE"); bundle && !bundle->empty()) options.caFile = *bundle;
  return options;
}

}  // namespace tamsel::app
