#include "app/capture/device_catalog.h"

#include <algorithm>
#include <mutex>

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace tamsel::app::capture {

namespace {

// Names in the user's locale, case-insensitively: the secondary strength tells accents apart, not case.
class NameOrder {
 public:
  NameOrder() {
    // The POSIX locale (no LANG) collates in code point order, case first: the root order stands in.
    const icu::Locale& user = icu::Locale::getDefault();
    const bool posix = std::string_view(user.getName()).find("POSIX") != std::string_view::npos;
    UErrorCode status = U_ZERO_ERROR;
    collator_.reset(icu::Collator::createInstance(posix ? icu::Locale::getRoot() : user, status));
    if (U_FAILURE(status)) collator_.reset();
    if (collator_) collator_->setStrength(icu::Collator::SECONDARY);
  }
  bool before(const std::string& a, const std::string& b) const {
    if (!collator_) return a < b;
    UErrorCode status = U_ZERO_ERROR;
    const auto order = collator_->compare(icu::UnicodeString::fromUTF8(a), icu::UnicodeString::fromUTF8(b), status);
    return U_SUCCESS(status) ? order == UCOL_LESS : a < b;
  }

 private:
  std::unique_ptr<icu::Collator> collator_;
};

}  // namespace

struct DeviceCatalog::State {
  mutable std::mutex mutex;
  Snapshot current;
  bool changed = false;   // a change notice has replaced the first read
  bool detached = false;  // the catalog is gone: a notice still under way posts nothing
};

DeviceCatalog::Snapshot DeviceCatalog::readInputDevices(const platform::AudioDeviceList& list) {
  Snapshot snapshot;
  for (const auto& device : list.devices) {
    if (device.inputChannels < 1 || device.uid.empty()) continue;  // output-only or unnamed
    snapshot.entries.push_back({{device.uid, device.name.empty() ? device.uid : device.name, device.isDefault,
                                 device.transportType, device.modelUID, device.manufacturer},
                                device.index,
                                device.inputChannels});
  }
  const NameOrder order;
  std::stable_sort(snapshot.entries.begin(), snapshot.entries.end(), [&](const Entry& a, const Entry& b) {
    if (a.info.isDefault != b.info.isDefault) return a.info.isDefault;
    return order.before(a.info.name, b.info.name);
  });
  const auto marked = std::find_if(snapshot.entries.begin(), snapshot.entries.end(),
                                   [](const Entry& e) { return e.info.isDefault; });
  snapshot.defaultUID = marked != snapshot.entries.end() ? std::optional(marked->info.uid) : list.defaultUID;
  return snapshot;
}

DeviceCatalog::DeviceCatalog(platform::AudioDeviceCatalog& devices, platform::session::NotificationCenter& notifications)
    : devices_(devices), state_(std::make_shared<State>()) {
  std::weak_ptr<State> weak = state_;
  auto* center = &notifications;
  // Registered before the first read, so that no change falls between the two.
  observer_ = devices_.observe([weak, center](const platform::AudioDeviceList& list) {
    auto state = weak.lock();
    if (!state) return;
    auto next = readInputDevices(list);
    // Posted under the lock (posting never runs an observer inline), so that none follows the
    // catalog's destruction.
    std::lock_guard lock(state->mutex);
    if (state->detached) return;
    state->current = std::move(next);
    state->changed = true;
    center->post(didChange);
  });
  auto first = readInputDevices(devices_.snapshot());
  std::lock_guard lock(state_->mutex);
  if (!state_->changed) state_->current = std::move(first);
}

DeviceCatalog::~DeviceCatalog() {
  devices_.removeObserver(observer_);
  std::lock_guard lock(state_->mutex);
  state_->detached = true;
}

DeviceCatalog::Snapshot DeviceCatalog::snapshot() const {
  std::lock_guard lock(state_->mutex);
  return state_->current;
}

std::optional<DeviceCatalog::Entry> DeviceCatalog::entry(std::string_view uid) const {
  std::lock_guard lock(state_->mutex);
  for (const auto& entry : state_->current.entries)
    if (entry.info.uid == uid) return entry;
  return std::nullopt;
}

std::vector<AudioInputDeviceInfo> DeviceCatalog::inputDevices() const {
  std::lock_guard lock(state_->mutex);
  std::vector<AudioInputDeviceInfo> infos;
  for (const auto& entry : state_->current.entries) infos.push_back(entry.info);
  return infos;
}

}  // namespace tamsel::app::capture
