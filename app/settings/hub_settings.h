#pragma once
// The model hub's address and access token as Settings → Pack and mods keeps them ("Model hub", "Access
// token"), and the hub environment they make. The address is kept in the standard suite
// ("model.hubAddress") in the form the hub's own client reads HF_ENDPOINT (scheme://host[:port][/path],
// no trailing "/"); the token in the desktop's secret store through the keychain layer (account
// "model-hub-token"), never in a file of ours or a log line, or, where no keyring can keep it, in
// this process's memory until it quits. Where a row is empty, the hub environment's own value
// stands: HF_ENDPOINT (else https://huggingface.co), and HF_TOKEN. The token `hf auth login` stored
// (HF_TOKEN_PATH, else HF_HOME/token) goes only where the hf tool sends it, the environment's own
// address: an address typed into the row does not get it unless the user allowed it for that one
// address. The hub client sends the token to the
// address's own host only, never to a redirect's other host.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "common/keychain/keychain_store.h"
#include "platform/defaults/user_defaults.h"
#include "platform/http/hub/hub_client.h"
#include "platform/http/hub/hub_environment.h"

namespace tamsel::app {

struct HubSettings {
  static constexpr std::string_view addressKey = "model.hubAddress";
  static constexpr std::string_view tokenAccount = "model-hub-token";
  // The typed address the user let have the token of `hf auth login`; another address does not.
  static constexpr std::string_view loginTokenAddressKey = "model.hubLoginTokenAddress";

  // The address typed into the row, checked and normalised: "https://host[:port][/path]" (or
  // "http://" to a loopback host), spaces and trailing "/" taken off; none for an empty text (the
  // row then shows the environment's). The refusal says what is wrong, in words.
  static std::expected<std::optional<std::string>, std::string> parseAddress(std::string_view text);

  // The stored address, none when the row is empty.
  static std::optional<std::string> storedAddress(const platform::UserDefaults& suite);
  static std::expected<void, std::string> storeAddress(platform::UserDefaults& suite, std::string_view text);
  // Whether a token is stored (its value is never shown back).
  static bool hasStoredToken(const common::KeychainStore& keychain);
  // Stores the token (spaces taken off); an empty text removes it. Whether the store took it.
  static bool storeToken(const common::KeychainStore& keychain, std::string_view token);

  // Where the token the hub gets comes from, in the order they stand in for one another.
  enum class TokenSource { keyring, session, variable, login, none };
  struct TokenChoice {
    TokenSource source = TokenSource::none;
    std::optional<std::string> token;  // a secret: never logged
    std::string address;               // where it goes (the hub's address, for the words a user reads)
    bool loginWithheld = false;        // `hf auth login` stored one that this address does not get
    bool loginAllowedHere = false;     // the login's token goes to a typed address, as the user allowed
  };
  // Lets the stored address have the login's token (or no longer): kept for that address only.
  static void allowLoginToken(platform::UserDefaults& suite, bool allow);
  static TokenChoice token(const platform::UserDefaults* suite, const common::KeychainStore* keychain,
                           const platform::hub::Lookup& lookup = platform::hub::processVariable);
  // The token used until this process quits, where no keyring keeps one; an empty text forgets it.
  static void useTokenUntilQuit(std::string_view token);
  static bool hasSessionToken();

  // The hub environment `lookup` makes, with the stored address and token in place of its own.
  static platform::hub::HubEnvironment environment(const platform::UserDefaults* suite, const common::KeychainStore* keychain,
                                                   const platform::hub::Lookup& lookup = platform::hub::processVariable);
  // The hub client's options for this process: CURL_CA_BUNDLE names the authorities to trust in place
  // of the system's, as it does for curl.
  static platform::hub::HubClient::Options clientOptions(const platform::hub::Lookup& lookup = platform::hub::processVariable);
};

}  // namespace tamsel::app
