// The node secret in the keychain: created once, returned unchanged, replaced when it is not one,
// a keychain failure passed on without replacing anything. The secret itself is never printed:
// comparisons go through EXPECT_TRUE so that a failure shows no bytes.
#include "link/transport/link_identity.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "link/transport/endpoint_id.h"
#include "link/transport/link_flavor.h"
#include "platform/keychain/keychain_file.h"
#include "platform/keychain/keychain_memory.h"
#include "platform/os/base64.h"
#include "platform/testing/temp_folder.h"

namespace tamsel::link {
namespace {

using platform::keychain::RecordingKeychain;

TEST(LinkIdentityTest, FirstRunCreatesTheSecretAndTheSecondReturnsItWithoutWriting) {
  RecordingKeychain keychain;
  const auto first = TamselLinkIdentity::loadOrCreateSecret(keychain, "org.tamsel.link");
  ASSERT_TRUE(first) << first.error().description();
  const auto second = TamselLinkIdentity::loadOrCreateSecret(keychain, "org.tamsel.link");
  ASSERT_TRUE(second);
  EXPECT_TRUE(*first == *second);
  EXPECT_EQ(keychain.calls(), (std::vector<std::string>{"get org.tamsel.link endpoint-secret",
                                                        "set org.tamsel.link endpoint-secret",
                                                        "get org.tamsel.link endpoint-secret"}));
  // Two machines never share one.
  RecordingKeychain other;
  EXPECT_FALSE(*TamselLinkIdentity::loadOrCreateSecret(other, "org.tamsel.link") == *first);
}

TEST(LinkIdentityTest, AStoredValueThatIsNoSecretIsReplaced) {
  const std::string sixteenBytes(32, 'a'), badDigit = std::string(63, '0') + "g";
  for (const std::string& stored : {sixteenBytes, std::string(66, 'b'), badDigit, std::string()}) {
    RecordingKeychain keychain;
    ASSERT_TRUE(keychain.set(stored, "s", "endpoint-secret"));
    const auto secret = TamselLinkIdentity::loadOrCreateSecret(keychain, "s");
    ASSERT_TRUE(secret) << stored;
    const auto kept = keychain.get("s", "endpoint-secret");
    ASSERT_TRUE(kept && *kept);
    EXPECT_EQ(**kept, EndpointID::fromBytes(*secret)->hex()) << stored;
    EXPECT_EQ(keychain.calls().at(2), "remove s endpoint-secret") << stored;
  }
}

TEST(LinkIdentityTest, AKeychainFailureIsPassedOnAndReplacesNothing) {
  RecordingKeychain keychain;
  const auto secret = TamselLinkIdentity::loadOrCreateSecret(keychain, "s");
  keychain.failWith(platform::keychain::KeychainError{"secret service: lookup s/endpoint-secret: locked"});
  const auto failed = TamselLinkIdentity::loadOrCreateSecret(keychain, "s");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().description(), "keyring error secret service: lookup s/endpoint-secret: locked");
  keychain.failWith(std::nullopt);
  EXPECT_TRUE(*TamselLinkIdentity::loadOrCreateSecret(keychain, "s") == *secret);
}

TEST(LinkIdentityTest, TheServiceIsThePrefixAndLink) {
  EXPECT_EQ(TamselLinkIdentity::serviceFor("org.tamsel"), "org.tamsel.link");
  EXPECT_EQ(TamselLinkIdentity::serviceFor(TamselLinkFlavor::idPrefixFrom(std::nullopt, "")), ".link");
  EXPECT_EQ(TamselLinkIdentity::service(), TamselLinkFlavor::idPrefix() + ".link");
}

// The file keychain (the headless backend) keeps the secret private to this user and writes it
// only as the stored value, never in hex or Base64 anywhere else: the file holds it once.
TEST(LinkIdentityTest, TheFileKeychainHoldsTheSecretOnlyAsItsValue) {
  platform::testing::TempFolder folder("link-identity");
  platform::keychain::FileKeychain keychain(folder.path());
  const auto secret = TamselLinkIdentity::loadOrCreateSecret(keychain, "org.tamsel.link");
  ASSERT_TRUE(secret);
  const auto file = folder.path() / "keychain.json";
  EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  std::stringstream text;
  text << std::ifstream(file).rdbuf();
  const std::string hex = EndpointID::fromBytes(*secret)->hex(), base64 = platform::base64Encode(*secret);
  const std::string content = text.str();
  EXPECT_TRUE(content.find(hex) != std::string::npos && content.find(hex) == content.rfind(hex));
  EXPECT_TRUE(content.find(base64) == std::string::npos);
  EXPECT_TRUE(*TamselLinkIdentity::loadOrCreateSecret(keychain, "org.tamsel.link") == *secret);
}

}  // namespace
}  // namespace tamsel::link
