// The access token in every keyring state a desktop can be in, each start a process of its own:
// where the token is after Save and after a restart, what the row says, and that no file under the
// user's folders ever holds it. The secret service is a real gnome-keyring on a private bus, read
// back with secret-tool.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "platform/keychain/keychain_file.h"
#include "platform/keychain/tests/keyring_daemon.h"
#include "platform/session/tests/private_bus.h"
#include "platform/testing/build_paths.h"
#include "platform/testing/child_process.h"
#include "platform/testing/temp_folder.h"

namespace tamsel::app::settings_rows {
namespace {

namespace fs = std::filesystem;
using platform::keychain::testing::KeyringDaemon;

constexpr const char* marker = "hf_marker_token_5f3a9c";
constexpr const char* offerWords = "No keyring of this desktop can keep the token.";
constexpr const char* inKeyring = "Kept in the keyring";
constexpr const char* forThisRun = "Kept until Tamsel quits";
constexpr const char* none = "hf_…";

enum class Desktop { noSessionBus, noSecretService, lockedKeyring, unlockedKeyring };

struct KeyringCase {
  const char* name;
  Desktop desktop;
  bool earlierFile;                 // an earlier version left the token in the clear file
  const char* offer;                // the no-keyring words after Save ("none" when not offered)
  const char* afterSave;            // the field's placeholder after Save (or the first start)
  const char* afterRestart;         // and on the next start
  bool inService;                   // secret-tool finds the token in the service
  const char* firstLog;             // the keychain's line on the first start (empty: none)
};

class TokenKeyringStatesTest : public ::testing::TestWithParam<KeyringCase> {
 protected:
  void SetUp() override {
    for (const char* folder : {"home", "state", "config", "data", "cache", "run"}) {
      fs::create_directories(temp.path() / folder);
      ::chmod((temp.path() / folder).c_str(), 0700);
    }
  }
  struct Shown {
    std::string offer, placeholder, detail, log;
  };
  Shown run(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv = {platform::testing::buildPath(TAMSEL_TOKEN_ROW_PROBE)};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    const std::string root = temp.path().string();
    auto done = platform::testing::runProgram(
        argv, {"HOME=" + root + "/home", "XDG_STATE_HOME=" + root + "/state", "XDG_CONFIG_HOME=" + root + "/config",
               "XDG_DATA_HOME=" + root + "/data", "XDG_CACHE_HOME=" + root + "/cache", "XDG_RUNTIME_DIR=" + root + "/run",
               "DBUS_SESSION_BUS_ADDRESS=" + bus, "QT_QPA_PLATFORM=offscreen", "DISPLAY=", "WAYLAND_DISPLAY="});
    EXPECT_TRUE(WIFEXITED(done.status) && WEXITSTATUS(done.status) == 0) << done.output;
    Shown shown;
    std::istringstream lines(done.output);
    for (std::string line; std::getline(lines, line);) {
      const auto field = [&](std::string_view key) -> std::optional<std::string> {
        if (!line.starts_with(key)) return std::nullopt;
        return line.substr(key.size());
      };
      if (auto value = field("offer: ")) shown.offer = *value;
      if (auto value = field("placeholder: ")) shown.placeholder = *value;
      if (auto value = field("detail: ")) shown.detail = *value;
      if (auto value = field("log: ")) shown.log += *value;
    }
    return shown;
  }
  std::string inService() const {
    return platform::testing::runProgram({"/usr/bin/secret-tool", "lookup", "service", "org.tamsel.tests", "account", "model-hub-token"},
                                         {"DBUS_SESSION_BUS_ADDRESS=" + bus})
        .output;
  }

  platform::testing::TempFolder temp{"token-keyring"};
  std::unique_ptr<platform::session::testing::PrivateBus> privateBus;
  std::unique_ptr<KeyringDaemon> keyring;
  std::string bus;  // empty: no session bus
};

TEST_P(TokenKeyringStatesTest, TheTokenIsWhereTheRowSaysAndInNoFile) {
  const KeyringCase& c = GetParam();
  if (c.desktop != Desktop::noSessionBus) {
    privateBus = std::make_unique<platform::session::testing::PrivateBus>();
    bus = privateBus->address();
  }
  if (c.desktop == Desktop::lockedKeyring || c.desktop == Desktop::unlockedKeyring) {
    if (!KeyringDaemon::installed()) GTEST_SKIP() << "gnome-keyring-daemon is not installed";
    keyring = std::make_unique<KeyringDaemon>(
        bus, c.desktop == Desktop::lockedKeyring ? KeyringDaemon::Login::locked : KeyringDaemon::Login::unlocked);
    ASSERT_TRUE(keyring->ready());
  }
  const fs::path stateFolder = temp.path() / "state" / "tamsel";
  const std::string file = (stateFolder / "keychain.json").string();
  Shown first;
  if (c.earlierFile) {
    fs::create_directories(stateFolder);
    ::chmod(stateFolder.c_str(), 0700);
    ASSERT_TRUE(platform::keychain::FileKeychain(stateFolder).set(marker, "org.tamsel.tests", "model-hub-token"));
    first = run({"look"});
  } else {
    first = run({"save", marker});
  }
  EXPECT_EQ(first.offer, c.offer);
  EXPECT_EQ(first.placeholder, c.afterSave) << first.detail;
  std::string log = c.firstLog;
  if (auto at = log.find("$FILE"); at != std::string::npos) log.replace(at, 5, file);
  if (c.desktop == Desktop::lockedKeyring && c.earlierFile) {
    EXPECT_TRUE(first.log.starts_with(log)) << first.log;
  } else {
    EXPECT_EQ(first.log, log);
  }

  const Shown restarted = run({"look"});
  EXPECT_EQ(restarted.placeholder, c.afterRestart) << restarted.detail;
  EXPECT_EQ(restarted.log, "") << "an earlier file is emptied of its secret once";
  if (keyring) {
    EXPECT_EQ(inService(), c.inService ? marker : "");
  }

  for (const auto& entry : fs::recursive_directory_iterator(temp.path())) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}).find(marker), std::string::npos) << entry.path();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Desktops, TokenKeyringStatesTest,
    ::testing::Values(
        KeyringCase{"NoSessionBus", Desktop::noSessionBus, false, offerWords, forThisRun, none, false, ""},
        KeyringCase{"NoSecretService", Desktop::noSecretService, false, offerWords, forThisRun, none, false, ""},
        KeyringCase{"LockedKeyring", Desktop::lockedKeyring, false, offerWords, forThisRun, none, false, ""},
        KeyringCase{"UnlockedKeyring", Desktop::unlockedKeyring, false, "none", inKeyring, inKeyring, true, ""},
        KeyringCase{"EarlierFileUnlockedKeyring", Desktop::unlockedKeyring, true, "none", inKeyring, inKeyring, true,
                    "KEYRING: moved org.tamsel.tests / model-hub-token from the file $FILE into the secret service"},
        KeyringCase{"EarlierFileLockedKeyring", Desktop::lockedKeyring, true, "none", forThisRun, none, false,
                    "KEYRING: kept org.tamsel.tests / model-hub-token of the file $FILE for this run only (secret service: store"},
        KeyringCase{"EarlierFileNoSessionBus", Desktop::noSessionBus, true, "none", forThisRun, none, false,
                    "KEYRING: kept org.tamsel.tests / model-hub-token of the file $FILE for this run only (no secret service answers)"}),
    [](const ::testing::TestParamInfo<KeyringCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tamsel::app::settings_rows
