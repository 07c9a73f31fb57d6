#pragma once
// Test support: what a keychain get answered, with an error shown as text so that a failure reads
// well in a comparison.
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "platform/keychain/keychain.h"

namespace tamsel::platform::keychain::testing {

inline std::optional<std::string> answered(const std::expected<std::optional<std::string>, KeychainError>& got) {
  if (!got) return "<error: " + got.error().description() + ">";
  return *got;
}

inline KeychainItems listed(Keychain& keychain, std::string_view service) {
  auto items = keychain.items(service);
  if (!items) return {{"<error>", items.error().description()}};
  return *items;
}

// What every backend does with listing and removal: the items of one service only, by account;
// a removed item is gone, and removing a missing one succeeds.
inline void checkListingAndRemoval(Keychain& keychain, const std::string& service) {
  const std::string other = service + ".other";
  EXPECT_EQ(listed(keychain, service), KeychainItems{});
  ASSERT_TRUE(keychain.set("{\"token\":\"b\"}", service, "https://b.example"));
  ASSERT_TRUE(keychain.set("{\"token\":\"a\"}", service, "https://a.example"));
  ASSERT_TRUE(keychain.set("not listed", other, "https://a.example"));
  EXPECT_EQ(listed(keychain, service),
            (KeychainItems{{"https://a.example", "{\"token\":\"a\"}"}, {"https://b.example", "{\"token\":\"b\"}"}}));
  ASSERT_TRUE(keychain.remove(service, "https://a.example"));
  ASSERT_TRUE(keychain.remove(service, "https://never.example"));
  EXPECT_EQ(answered(keychain.get(service, "https://a.example")), std::optional<std::string>());
  EXPECT_EQ(listed(keychain, service), (KeychainItems{{"https://b.example", "{\"token\":\"b\"}"}}));
  EXPECT_EQ(answered(keychain.get(other, "https://a.example")), std::optional<std::string>("not listed"));
}

}  // namespace tamsel::platform::keychain::testing
