// The Secret Service backend against a real gnome-keyring on a private bus, checked with
// secret-tool; skipped where gnome-keyring is not installed.
#include "platform/keychain/keychain_secret.h"

#include <filesystem>

#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/keychain/tests/keychain_test_support.h"

#include "platform/keychain/tests/keyring_daemon.h"
#include "platform/keychain/tests/secret_service_fixture.h"
#include "platform/testing/child_process.h"
#include "platform/testing/temp_folder.h"

namespace tamsel::platform::keychain {
namespace {

namespace fs = std::filesystem;
using platform::testing::TempFolder;

class SecretServiceKeychainTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (testing::KeyringDaemon::installed())
      keyring_ = new testing::KeyringDaemon(testing::processBus().address(), testing::KeyringDaemon::Login::unlocked);
  }
  static void TearDownTestSuite() {
    delete keyring_;
    keyring_ = nullptr;
  }
  void SetUp() override {
    if (keyring_ == nullptr) GTEST_SKIP() << "gnome-keyring-daemon is not installed: no secret service to test against";
    ASSERT_TRUE(keyring_->ready()) << "gnome-keyring did not come up on the private bus";
  }
  // Each test its own service name: the keyring lives for the whole program.
  std::string service() const {
    return std::string("org.tamsel.tests.") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
  }
  std::string secretTool(const std::string& account) const {
    return platform::testing::runProgram({"/usr/bin/secret-tool", "lookup", "service", service(), "account", account})
        .output;
  }
  SecretServiceKeychain make() {
    return SecretServiceKeychain(std::make_unique<FileKeychain>(folder_), Clock::monotonic(), std::chrono::seconds(30));
  }

  static inline testing::KeyringDaemon* keyring_ = nullptr;
  TempFolder temp_{"keychain"};
  fs::path folder_ = temp_.path() / "state";
};

TEST_F(SecretServiceKeychainTest, SetsUpdatesAndGetsAsSecretToolSeesThem) {
  auto keychain = make();
  EXPECT_EQ(testing::answered(keychain.get(service(), "device_fingerprint")), std::optional<std::string>());
  ASSERT_TRUE(keychain.set("first", service(), "device_fingerprint"));
  ASSERT_TRUE(keychain.set("other", service(), "second_account"));
  ASSERT_TRUE(keychain.set("updated", service(), "device_fingerprint"));
  EXPECT_EQ(testing::answered(keychain.get(service(), "device_fingerprint")), std::optional<std::string>("updated"));
  EXPECT_EQ(testing::answered(keychain.get(service(), "second_account")), std::optional<std::string>("other"));
  EXPECT_EQ(testing::answered(keychain.get(service(), "missing")), std::optional<std::string>());
  EXPECT_EQ(secretTool("device_fingerprint"), "updated");
  EXPECT_EQ(secretTool("second_account"), "other");
  EXPECT_FALSE(fs::exists(folder_ / "keychain.json"));  // nothing in the clear while the service serves
}

TEST_F(SecretServiceKeychainTest, FindsAValueKeptInTheFileWhenTheServiceHasNone) {
  ASSERT_TRUE(FileKeychain(folder_).set("from a headless run", service(), "device_fingerprint"));
  auto keychain = make();
  EXPECT_EQ(testing::answered(keychain.get(service(), "device_fingerprint")), std::optional<std::string>("from a headless run"));
  EXPECT_EQ(testing::answered(keychain.get(service(), "other")), std::optional<std::string>());
  // Once the service holds a value, it is the one that counts.
  ASSERT_TRUE(keychain.set("stored in the service", service(), "device_fingerprint"));
  EXPECT_EQ(testing::answered(keychain.get(service(), "device_fingerprint")), std::optional<std::string>("stored in the service"));
}

TEST_F(SecretServiceKeychainTest, ListsAndRemovesItemsOfAService) {
  auto keychain = make();
  testing::checkListingAndRemoval(keychain, service());
  EXPECT_EQ(secretTool("https://b.example"), "{\"token\":\"b\"}");
  EXPECT_EQ(secretTool("https://a.example"), "");
  // An item kept in the file from a headless run is listed too, and a removal takes it away there.
  ASSERT_TRUE(FileKeychain(folder_).set("from the file", service(), "https://c.example"));
  EXPECT_EQ(testing::listed(keychain, service()).size(), 2u);
  ASSERT_TRUE(keychain.remove(service(), "https://c.example"));
  EXPECT_EQ(testing::answered(keychain.get(service(), "https://c.example")), std::optional<std::string>());
}

TEST_F(SecretServiceKeychainTest, MakeKeychainChoosesTheSecretService) {
  // An earlier version's file holds a typed secret and a program key.
  ASSERT_TRUE(FileKeychain(folder_).set("typed-secret-4711", service(), "token"));
  ASSERT_TRUE(FileKeychain(folder_).set("key made here", service(), "device_key"));
  std::vector<std::string> said;
  auto keychain = makeKeychain(folder_, Clock::monotonic(), std::chrono::seconds(30),
                               {.programKey = [](std::string_view, std::string_view account) { return account == "device_key"; },
                                .log = [&](std::string_view line) { said.emplace_back(line); }});
  EXPECT_EQ(keychain->backendName(), "secret-service");
  ASSERT_TRUE(keychain->set("v", service(), "a"));
  EXPECT_EQ(secretTool("a"), "v");
  // The typed secret moved into the service and out of the file; the program key stayed.
  EXPECT_EQ(secretTool("token"), "typed-secret-4711");
  EXPECT_TRUE(keychain->keptAcrossRuns(service(), "token"));
  EXPECT_EQ(testing::answered(FileKeychain(folder_).get(service(), "token")), std::optional<std::string>());
  EXPECT_EQ(testing::answered(keychain->get(service(), "device_key")), std::optional<std::string>("key made here"));
  ASSERT_EQ(said.size(), 1u);
  EXPECT_EQ(said[0], "KEYRING: moved " + service() + " / token from the file " + (folder_ / "keychain.json").string() +
                         " into the secret service");
}

}  // namespace
}  // namespace tamsel::platform::keychain
