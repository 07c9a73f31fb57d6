#include "platform/session/software_updater.h"

namespace tamsel::platform::session {

std::uint64_t SoftwareUpdater::observeCanCheckForUpdates(std::function<void(bool)> observer) {
  observer(canCheckForUpdates());
  return canCheckObservers_.add(std::move(observer));
}

void SoftwareUpdater::removeCanCheckObserver(std::uint64_t token) { canCheckObservers_.remove(token); }

void SoftwareUpdater::canCheckForUpdatesChanged() { canCheckObservers_.tell(canCheckForUpdates()); }

void NullSoftwareUpdater::start() { log_.info("software updates come from the system's packages; no updater runs"); }

UpdateCheckResult NullSoftwareUpdater::checkForUpdates() {
  log_.info("update check: no update found (updates come from the system's packages)");
  return UpdateCheckResult::noUpdateFound;
}

bool NullSoftwareUpdater::automaticallyChecksForUpdates() const {
  std::lock_guard guard(lock_);
  return automatic_;
}

void NullSoftwareUpdater::setAutomaticallyChecksForUpdates(bool on) {
  std::lock_guard guard(lock_);
  automatic_ = on;
}

void RecordingSoftwareUpdater::start() {
  std::lock_guard guard(lock_);
  calls_.push_back("start");
}

UpdateCheckResult RecordingSoftwareUpdater::checkForUpdates() {
  std::lock_guard guard(lock_);
  calls_.push_back("check");
  return nextResult;
}

bool RecordingSoftwareUpdater::automaticallyChecksForUpdates() const {
  std::lock_guard guard(lock_);
  return automatic_;
}

void RecordingSoftwareUpdater::setAutomaticallyChecksForUpdates(bool on) {
  std::lock_guard guard(lock_);
  automatic_ = on;
  calls_.push_back(on ? "automatic=true" : "automatic=false");
}

std::vector<std::string> RecordingSoftwareUpdater::calls() const {
  std::lock_guard guard(lock_);
  return calls_;
}

}  // namespace tamsel::platform::session
