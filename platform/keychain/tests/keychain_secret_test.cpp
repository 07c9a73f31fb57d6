// The Secret Service backend against a real gnome-keyring on a private bus, checked with
// secret-tool; skipped where gnome-keyring is not installed.
#include "platform/keychain/keychain_secret.h"

#include <filesystem>

#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/keychain/tests/keychain_test_support.h"

#include "platform/keychain/tests/secret_service_fixture.h"
#include "platform/testing/child_process.h"
#include "platform/testing/temp_folder.h"

namespace tamsel::platform::keychain {
namespace {

namespace fs = std::filesystem;
using platform::testing::TempFolder;
constexpr const char* kKeyringDaemon = "/usr/bin/gnome-keyring-daemon";

// gnome-keyring with an unlocked login keyring in a private home, for the whole program.
class Keyring {
 public:
  Keyring() {
    ::chmod(home_.path().c_str(), 0700);
    fs::create_directory(home_.path() / "run");
    ::chmod((home_.path() / "run").c_str(), 0700);
    const std::string home = home_.path().string();
    daemon_ = platform::testing::startProgram(
        {kKeyringDaemon, "--foreground", "--unlock", "--components=secrets"},
        {"HOME=" + home, "XDG_DATA_HOME=" + home + "/data", "XDG_RUNTIME_DIR=" + home + "/run",
         "DBUS_SESSION_BUS_ADDRESS=" + testing::processBus().address()},
        true);
    const char password[] = "test-login-password";
    ready_ = ::write(daemon_.input, password, sizeof password - 1) > 0;
    ::close(daemon_.input);
    daemon_.input = -1;
    auto waited = platform::testing::runProgram({"/usr/bin/gdbus", "wait", "--address",
                                                 testing::processBus().address(), "--timeout", "30",
                                                 "org.freedesktop.secrets"});
    ready_ = ready_ && WIFEXITED(waited.status) && WEXITSTATUS(waited.status) == 0;
  }
  ~Keyring() { platform::testing::stopProgram(daemon_); }
  bool ready() const { return ready_; }

 private:
  TempFolder home_{"keyring"};
  platform::testing::RunningProgram daemon_;
  bool ready_ = false;
};

class SecretServiceKeychainTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (::access(kKeyringDaemon, X_OK) == 0) keyring_ = new Keyring();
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

  static inline Keyring* keyring_ = nullptr;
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
  auto keychain = makeKeychain(folder_, Clock::monotonic(), std::chrono::seconds(30));
  EXPECT_EQ(keychain->backendName(), "secret-service");
  ASSERT_TRUE(keychain->set("v", service(), "a"));
  EXPECT_EQ(secretTool("a"), "v");
}

}  // namespace
}  // namespace tamsel::platform::keychain
