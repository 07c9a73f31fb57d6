#include "app/capture/audio_device_preferences.h"

#include <algorithm>
#include <set>

#include "platform/audio_device/audio_device.h"

namespace tamsel::app::capture::AudioDevicePreferences {

namespace {

bool isTrueNumber(const platform::DefaultsValue& value) {
  if (const auto* flag = value.get<bool>()) return *flag;
  if (const auto* whole = value.get<std::int64_t>()) return *whole != 0;
  if (const auto* real = value.get<double>()) return *real != 0;
  return false;
}

}  // namespace

void migrateKeepInterfacesWarm(platform::UserDefaults& defaults, const DeviceCatalog& catalog) {
  const auto old = defaults.objectForKey(keepInterfacesWarmKey);
  if (!old) return;
  defaults.removeObject(keepInterfacesWarmKey);
  if (!isTrueNumber(*old)) return;

  std::set<std::string> uids;
  for (const auto& device : catalog.inputDevices()) {
    if (device.transportType == platform::audio_transport::thunderbolt || device.transportType == platform::audio_transport::usb)
      uids.insert(device.uid);
  }
  for (const auto& known : defaults.arrayForKey(knownDevicesKey).value_or(platform::DefaultsArray{})) {
    const auto* fields = known.get<platform::DefaultsDictionary>();
    if (fields == nullptr) continue;
    const auto transport = fields->find("transport");
    const auto uid = fields->find("uid");
    if (transport == fields->end() || uid == fields->end()) continue;
    const auto* transportText = transport->second.get<std::string>();
    const auto* uidText = uid->second.get<std::string>();
    if (transportText != nullptr && uidText != nullptr && *transportText == "USB") uids.insert(*uidText);
  }
  if (uids.empty()) return;
  auto policy = defaults.dictionaryForKey(warmPolicyKey).value_or(platform::DefaultsDictionary{});
  for (const auto& uid : uids) policy.try_emplace(uid, true);
  (void)defaults.set(std::move(policy), warmPolicyKey);
}

std::optional<int> inputChannel(const std::optional<std::string>& uid, const platform::UserDefaults& defaults,
                                const DeviceCatalog& catalog) {
  if (!uid) return std::nullopt;
  const auto entry = catalog.entry(*uid);
  if (!entry || entry->info.transportType == platform::audio_transport::builtIn || entry->channels <= 1) return std::nullopt;
  const auto stored = defaults.dictionaryForKey(inputChannelKey);
  if (stored) {
    if (auto it = stored->find(*uid); it != stored->end()) {
      if (const auto* channel = it->second.get<std::int64_t>(); channel && *channel >= 1 && *channel <= entry->channels)
        return static_cast<int>(*channel);
    }
  }
  return 1;
}

void setInputChannel(int channel, const std::string& uid, platform::UserDefaults& defaults) {
  auto stored = defaults.dictionaryForKey(inputChannelKey).value_or(platform::DefaultsDictionary{});
  stored.insert_or_assign(uid, channel);
  (void)defaults.set(std::move(stored), inputChannelKey);
}

std::vector<std::string> dragging(const std::string& uid, const std::string& target, std::vector<std::string> list) {
  const auto from = std::find(list.begin(), list.end(), uid);
  const auto onto = std::find(list.begin(), list.end(), target);
  if (uid == target || from == list.end() || onto == list.end()) return list;
  const auto i = from - list.begin(), j = onto - list.begin();
  list.erase(list.begin() + i);
  list.insert(list.begin() + j, uid);
  return list;
}

}  // namespace tamsel::app::capture::AudioDevicePreferences
