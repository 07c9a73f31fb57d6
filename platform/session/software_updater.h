#pragma once
// The software updater that the application object makes at start and hands to the update menu
// item and the settings. Linux installs come from the system's packages, so the real one is a null
// updater: it never finds an update and says so at once, so nothing waits for one, and it cannot
// check (the command shows, disabled).
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/base/listeners.h"
#include "platform/os/logger.h"

namespace tamsel::platform::session {

enum class UpdateCheckResult { noUpdateFound, updateFound };

class SoftwareUpdater {
 public:
  virtual ~SoftwareUpdater() = default;
  // Starts background checking (the application does not start it in canary builds).
  virtual void start() = 0;
  virtual bool canCheckForUpdates() const = 0;
  // A check the user asked for; answers when it is done.
  virtual UpdateCheckResult checkForUpdates() = 0;
  virtual bool automaticallyChecksForUpdates() const = 0;
  virtual void setAutomaticallyChecksForUpdates(bool on) = 0;

  // Calls `observer` with canCheckForUpdates at once and again at each change, until the token is
  // removed. Main thread.
  std::uint64_t observeCanCheckForUpdates(std::function<void(bool)> observer);
  void removeCanCheckObserver(std::uint64_t token);

 protected:
  // Tells the observers the flag's new value.
  void canCheckForUpdatesChanged();

 private:
  Listeners<bool> canCheckObservers_;
};

class NullSoftwareUpdater final : public SoftwareUpdater {
 public:
  void start() override;
  bool canCheckForUpdates() const override { return false; }
  UpdateCheckResult checkForUpdates() override;
  bool automaticallyChecksForUpdates() const override;
  void setAutomaticallyChecksForUpdates(bool on) override;

 private:
  Logger log_{"org.tamsel", "SoftwareUpdate"};
  mutable std::mutex lock_;
  bool automatic_ = false;
};

// The twin for tests: keeps the calls, answers checks with `nextResult`, and can check while the
// test says so.
class RecordingSoftwareUpdater final : public SoftwareUpdater {
 public:
  void start() override;
  bool canCheckForUpdates() const override { return canCheck_; }
  void setCanCheckForUpdates(bool can) {
    canCheck_ = can;
    canCheckForUpdatesChanged();
  }
  UpdateCheckResult checkForUpdates() override;
  bool automaticallyChecksForUpdates() const override;
  void setAutomaticallyChecksForUpdates(bool on) override;

  // "start", "check", "automatic=true", "automatic=false", in order.
  std::vector<std::string> calls() const;
  UpdateCheckResult nextResult = UpdateCheckResult::noUpdateFound;

 private:
  mutable std::mutex lock_;
  std::vector<std::string> calls_;
  bool automatic_ = false;
  bool canCheck_ = true;
};

}  // namespace tamsel::platform::session
