// The input-device lists, the user's device choices and their storage.
#include <algorithm>

#include "app/capture/audio_device_preferences.h"
#include "app/state/app_state.h"
#include "app/state/input_device_info.h"
#include "platform/async/task.h"

namespace tamsel::app {

const AppState::InputDeviceInfo* AppState::availableDevice(const std::string& uid) const {
  auto found = std::ranges::find(availableInputDevices_, uid, &InputDeviceInfo::uid);
  return found == availableInputDevices_.end() ? nullptr : &*found;
}

std::optional<int> AppState::inputChannel(const std::string& uid) const {
  if (!catalog_) return std::nullopt;
  return capture::AudioDevicePreferences::inputChannel(uid, sharedStore(), *catalog_);
}

void AppState::setInputChannel(int channel, const std::string& uid) {
  capture::AudioDevicePreferences::setInputChannel(channel, uid, sharedStore());
  assign(inputChannelRevision_, inputChannelRevision_ + 1, AppStateField::inputChannelRevision);
  textLog("AUDIO: input " + std::to_string(channel) + " chosen for " + uid);
}

std::vector<AppState::PriorityListDevice> AppState::priorityListDevices() const {
  std::vector<PriorityListDevice> listed;
  std::set<std::string> seen;
  for (const std::string& uid : devicePriorityList_) {
    if (hiddenDeviceUIDs_.contains(uid) || seen.contains(uid)) continue;
    if (const auto* device = availableDevice(uid)) {
      listed.push_back({*device, true});
    } else if (auto known = knownDevices_.find(uid); known != knownDevices_.end()) {
      listed.push_back({known->second, false});
    } else {
      continue;
    }
    seen.insert(uid);
  }
  for (const InputDeviceInfo& device : availableInputDevices_)
    if (!seen.contains(device.uid) && !hiddenDeviceUIDs_.contains(device.uid) && seen.insert(device.uid).second)
      listed.push_back({device, true});
  return listed;
}

std::vector<AppState::InputDeviceInfo> AppState::mainListDevices() const {
  std::vector<InputDeviceInfo> listed;
  std::set<std::string> seen;
  auto add = [&](const std::string& uid) {
    if (hiddenDeviceUIDs_.contains(uid) || seen.contains(uid)) return;
    if (const auto* device = availableDevice(uid)) {
      listed.push_back(*device);
      seen.insert(uid);
    }
  };
  for (const std::string& uid : devicePriorityList_) add(uid);
  for (const InputDeviceInfo& device : availableInputDevices_) add(device.uid);
  return listed;
}

std::vector<AppState::PriorityListDevice> AppState::hiddenAndOfflineDevices() const {
  std::vector<PriorityListDevice> listed;
  std::set<std::string> seen;
  for (const std::string& uid : devicePriorityList_) {
    if (!hiddenDeviceUIDs_.contains(uid) || seen.contains(uid)) continue;
    if (const auto* device = availableDevice(uid)) {
      listed.push_back({*device, true});
    } else if (auto known = knownDevices_.find(uid); known != knownDevices_.end()) {
      listed.push_back({known->second, false});
    } else {
      continue;
    }
    seen.insert(uid);
  }
  for (const std::string& uid : hiddenDeviceUIDs_) {
    if (seen.contains(uid)) continue;
    if (auto known = knownDevices_.find(uid); known != knownDevices_.end()) {
      listed.push_back({known->second, availableDevice(uid) != nullptr});
      seen.insert(uid);
    }
  }
  for (const auto& [uid, device] : knownDevices_)
    if (!seen.contains(uid) && !availableDevice(uid)) listed.push_back({device, false});
  return listed;
}

std::optional<std::string> AppState::bestAvailableDeviceUID() const {
  std::vector<const InputDeviceInfo*> visible;
  for (const InputDeviceInfo& device : availableInputDevices_)
    if (!hiddenDeviceUIDs_.contains(device.uid)) visible.push_back(&device);
  for (const std::string& uid : devicePriorityList_)
    if (std::ranges::any_of(visible, [&](const InputDeviceInfo* device) { return device->uid == uid; })) return uid;
  for (const InputDeviceInfo* device : visible)
    if (device->isDefault) return device->uid;
  if (!visible.empty()) return visible.front()->uid;
  return std::nullopt;
}

void AppState::promoteToTop(const std::string& uid) {
  auto list = devicePriorityList_;
  std::erase(list, uid);
  setDevicePriorityList(list);
  list.insert(list.begin(), uid);
  setDevicePriorityList(std::move(list));
}

void AppState::sendDeviceSelection(std::string uid, std::string failure) {
  std::weak_ptr<AppState> weak = weak_from_this();
  platform::async::spawn(main_.executor(), [weak, runtime = runtime_, uid = std::move(uid),
                                            failure = std::move(failure)]() -> platform::async::Async<void> {
    auto selected = co_await runtime->selectAudioDevice(uid);
    if (selected) co_return;
    if (auto self = weak.lock()) self->textLog(failure + " " + uid + ": " + selected.error().description());
  });
}

void AppState::selectInputDevice(const std::string& uid) {
  if (!availableDevice(uid)) return;
  auto hidden = hiddenDeviceUIDs_;
  hidden.erase(uid);
  setHiddenDeviceUIDs(std::move(hidden));
  promoteToTop(uid);
  persistAudioPreferences(uid);
  sendDeviceSelection(uid, "SERVICE: failed to select audio device");
}

void AppState::setDeviceHidden(const std::string& uid, bool hidden) {
  auto set = hiddenDeviceUIDs_;
  if (hidden)
    set.insert(uid);
  else
    set.erase(uid);
  setHiddenDeviceUIDs(std::move(set));
  persistAudioPreferences(std::nullopt);
  if (!hidden || activeInputDeviceUID_ != uid) return;
  // With no other visible device the runtime stays on the hidden one.
  if (auto fallback = bestAvailableDeviceUID())
    sendDeviceSelection(*fallback, "SERVICE: failed to select fallback audio device");
}

void AppState::toggleDeviceWarmPolicy(const std::string& uid) {
  auto policy = deviceWarmPolicy_;
  auto entry = policy.find(uid);
  const bool warm = entry == policy.end() || !entry->second;
  policy[uid] = warm;
  setDeviceWarmPolicy(std::move(policy));
  if (activeInputDeviceUID_ == uid) setActiveInputDeviceKeepWarm(warm);
  persistAudioPreferences(std::nullopt);
}

void AppState::setMainListOrder(const std::vector<std::string>& orderedUIDs) {
  std::vector<std::string> list = orderedUIDs;
  for (const std::string& uid : devicePriorityList_)
    if (std::ranges::find(orderedUIDs, uid) == orderedUIDs.end()) list.push_back(uid);
  setDevicePriorityList(std::move(list));
  persistAudioPreferences(std::nullopt);
}

void AppState::persistAudioPreferences(const std::optional<std::string>& selectedUID) {
  platform::UserDefaults& store = sharedStore();
  if (auto uid = selectedUID ? selectedUID : activeInputDeviceUID_)
    write(store, Keys::selectedInputDeviceUID, *uid);
  else
    store.removeObject(Keys::selectedInputDeviceUID);
  platform::DefaultsDictionary policy;
  for (const auto& [uid, warm] : deviceWarmPolicy_) policy.emplace(uid, warm);
  write(store, Keys::deviceWarmPolicy, std::move(policy));
  write(store, Keys::devicePriorityList, devicePriorityList_);
  write(store, Keys::hiddenDeviceUIDs, std::vector<std::string>(hiddenDeviceUIDs_.begin(), hiddenDeviceUIDs_.end()));
}

void AppState::persistKnownDevices() {
  platform::DefaultsArray records;
  for (const auto& [uid, device] : knownDevices_) records.emplace_back(knownDeviceRecord(device));
  write(sharedStore(), Keys::knownDevices, std::move(records));
}

void AppState::restoreKnownDevices() {
  auto stored = sharedStore().arrayForKey(Keys::knownDevices);
  if (!stored) return;
  std::vector<std::map<std::string, std::string>> records;
  for (const platform::DefaultsValue& element : *stored) {
    const auto* dictionary = element.get<platform::DefaultsDictionary>();
    if (!dictionary) return;
    std::map<std::string, std::string> record;
    for (const auto& [key, value] : *dictionary) {
      const auto* text = value.get<std::string>();
      if (!text) return;
      record.emplace(key, *text);
    }
    records.push_back(std::move(record));
  }
  for (const auto& record : records) {
    auto device = knownDevice(record);
    if (!device) continue;
    auto known = knownDevices_;
    known.insert_or_assign(device->uid, std::move(*device));
    setKnownDevices(std::move(known));
  }
}

}  // namespace tamsel::app
