#pragma once
// JellyfinAccount: one sign-in to one media server. Its id is the server's address text exactly as
// stored (one sign-in per server; a trailing slash makes another address). Kept as JSON with the
// field names as keys ("server", "serverName", "userId", "userName", "token"), the names left out
// when absent; reading needs the other three and ignores unknown keys.
#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "protocol/wire/decode_error.h"
#include "protocol/wire/fields.h"

namespace tamsel::player {

struct JellyfinAccount {
  std::string server{};  // the base address
  std::optional<std::string> serverName{};
  std::string userId{};
  std::optional<std::string> userName{};
  std::string token{};  // the access token: stored in the keychain only, never logged

  const std::string& id() const { return server; }
  // `serverName` when present (even empty), else the address's host, else the whole address.
  std::string title() const;

  std::string jsonText() const;
  static std::expected<JellyfinAccount, protocol::DecodeError> fromJSONText(std::string_view text);

  bool operator==(const JellyfinAccount&) const = default;

  static constexpr auto fields() {
    return std::tuple{protocol::field("server", &JellyfinAccount::server),
                      protocol::field("serverName", &JellyfinAccount::serverName),
                      protocol::field("userId", &JellyfinAccount::userId),
                      protocol::field("userName", &JellyfinAccount::userName),
                      protocol::field("token", &JellyfinAccount::token)};
  }
};

// The order file browsers use: without regard to case, runs of digits compared by their value
// ("Server 9" before "server 10"). Negative, zero or positive, as strcmp.
int standardCompare(std::string_view a, std::string_view b);

}  // namespace tamsel::player

template <>
struct std::hash<tamsel::player::JellyfinAccount> {
  std::size_t operator()(const tamsel::player::JellyfinAccount& account) const noexcept;
};
