#pragma once
// Test support: gnome-keyring's secret service in a private home on a given bus, its login keyring
// unlocked, or locked (made unlocked once, then the daemon started again without its password, so
// a store needs a prompt no desktop is there to show).
#include <filesystem>
#include <string>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/testing/child_process.h"
#include "platform/testing/temp_folder.h"

namespace tamsel::platform::keychain::testing {

inline constexpr const char* keyringDaemon = "/usr/bin/gnome-keyring-daemon";

class KeyringDaemon {
 public:
  enum class Login { unlocked, locked };

  KeyringDaemon(std::string busAddress, Login login) : bus_(std::move(busAddress)) {
    ::chmod(home_.path().c_str(), 0700);
    std::filesystem::create_directory(home_.path() / "run");
    ::chmod((home_.path() / "run").c_str(), 0700);
    ready_ = start(true);
    if (ready_ && login == Login::locked) {
      platform::testing::stopProgram(daemon_);
      ready_ = start(false);
    }
  }
  ~KeyringDaemon() { platform::testing::stopProgram(daemon_); }
  KeyringDaemon(const KeyringDaemon&) = delete;
  KeyringDaemon& operator=(const KeyringDaemon&) = delete;

  bool ready() const { return ready_; }
  const std::string& bus() const { return bus_; }
  static bool installed() { return ::access(keyringDaemon, X_OK) == 0; }

 private:
  bool start(bool unlock) {
    const std::string home = home_.path().string();
    std::vector<std::string> argv = {keyringDaemon, "--foreground", "--components=secrets"};
    if (unlock) argv.push_back("--unlock");
    daemon_ = platform::testing::startProgram(
        argv,
        {"HOME=" + home, "XDG_DATA_HOME=" + home + "/data", "XDG_RUNTIME_DIR=" + home + "/run",
         "DBUS_SESSION_BUS_ADDRESS=" + bus_},
        true);
    bool wrote = true;
    if (unlock) {
      const char password[] = "test-login-password";
      wrote = ::write(daemon_.input, password, sizeof password - 1) > 0;
    }
    ::close(daemon_.input);
    daemon_.input = -1;
    auto waited = platform::testing::runProgram(
        {"/usr/bin/gdbus", "wait", "--address", bus_, "--timeout", "30", "org.freedesktop.secrets"});
    if (!wrote || !WIFEXITED(waited.status) || WEXITSTATUS(waited.status) != 0) return false;
    if (!unlock) return true;
    // The login keyring is made by the first store; one item makes it, for the locked start after.
    auto stored = platform::testing::runProgram(
        {"/bin/sh", "-c", "printf made | secret-tool store --label=made service org.tamsel.tests.keyring account made"},
        {"DBUS_SESSION_BUS_ADDRESS=" + bus_});
    return WIFEXITED(stored.status) && WEXITSTATUS(stored.status) == 0;
  }

  std::string bus_;
  platform::testing::TempFolder home_{"keyring"};
  platform::testing::RunningProgram daemon_;
  bool ready_ = false;
};

}  // namespace tamsel::platform::keychain::testing
