#include "platform/keychain/keychain_memory.h"

#include <gtest/gtest.h>

#include "platform/keychain/tests/keychain_test_support.h"

namespace tamsel::platform::keychain {
namespace {

TEST(RecordingKeychain, KeepsItemsAndCallsAndFailsOnDemand) {
  RecordingKeychain keychain;
  EXPECT_EQ(testing::answered(keychain.get("org.tamsel", "device_fingerprint")), std::optional<std::string>());
  ASSERT_TRUE(keychain.set("fp", "org.tamsel", "device_fingerprint"));
  EXPECT_EQ(testing::answered(keychain.get("org.tamsel", "device_fingerprint")), std::optional<std::string>("fp"));
  keychain.failWith(KeychainError{"locked"});
  EXPECT_EQ(keychain.get("org.tamsel", "device_fingerprint").error().description(), "locked");
  EXPECT_FALSE(keychain.set("fp2", "org.tamsel", "device_fingerprint").has_value());
  keychain.failWith(std::nullopt);
  EXPECT_EQ(testing::answered(keychain.get("org.tamsel", "device_fingerprint")), std::optional<std::string>("fp"));
  EXPECT_EQ(keychain.calls(),
            (std::vector<std::string>{"get org.tamsel device_fingerprint", "set org.tamsel device_fingerprint",
                                      "get org.tamsel device_fingerprint", "get org.tamsel device_fingerprint",
                                      "set org.tamsel device_fingerprint", "get org.tamsel device_fingerprint"}));
}

TEST(RecordingKeychain, ListsAndRemovesItemsOfAService) {
  RecordingKeychain keychain;
  testing::checkListingAndRemoval(keychain, "org.tamsel.jellyfin");
}

}  // namespace
}  // namespace tamsel::platform::keychain
