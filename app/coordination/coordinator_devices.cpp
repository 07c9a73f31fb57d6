// ResidentDictationCoordinator: the input device and warm policy. The device follows the user's
// order (new devices appended, hidden ones skipped); while a dictation runs a change waits for the
// completion that leaves the coordinator idle.
#include <algorithm>

#include "app/capture/audio_device_preferences.h"
#include "app/coordination/resident_coordinator.h"

namespace tamsel::app::coordination {

using DeviceChoice = capture::AudioEngine::DeviceChoice;

void ResidentDictationCoordinator::refreshDevicePolicy(std::string_view reason) {
  const auto devices = setup_.audioEngine->inputDevices();
  std::set<std::string> available;
  for (const auto& device : devices) available.insert(device.uid);

  std::vector<std::string> order = preferences_.devicePriorityList;
  auto listed = [&order](const std::string& uid) { return std::find(order.begin(), order.end(), uid) != order.end(); };
  if (preferences_.selectedInputDeviceUID && !listed(*preferences_.selectedInputDeviceUID))
    order.insert(order.begin(), *preferences_.selectedInputDeviceUID);
  for (const auto& device : devices)
    if (!listed(device.uid)) order.push_back(device.uid);

  std::optional<std::string> chosen;
  for (const auto& uid : order) {
    if (available.contains(uid) && !preferences_.hiddenDeviceUIDs.contains(uid)) {
      chosen = uid;
      break;
    }
  }
  if (order != preferences_.devicePriorityList || chosen != preferences_.selectedInputDeviceUID) {
    TamselResidentPreferences::recordDeviceOrder(order, chosen, *setup_.defaults);
    preferences_ = TamselResidentPreferences::load(*setup_.defaults, setup_.deviceCatalog, setup_.canary);
  }
  const bool unchanged = available == lastInputDeviceUIDs_;
  lastInputDeviceUIDs_ = available;

  if (dictating()) {
    if (chosen == setup_.audioEngine->activeInputDeviceUID() && unchanged) return;
    deferredInputDeviceUID_ = chosen;
    hasDeferredInputDeviceChange_ = true;
    info("Deferring input-device policy until dictation completes reason=" + std::string(reason));
    return;
  }
  applyWarmPolicy(inputDeviceChoice(chosen, !unchanged, reason));
}

std::optional<DeviceChoice> ResidentDictationCoordinator::inputDeviceChoice(const std::optional<std::string>& uid, bool force,
                                                                            std::string_view reason) {
  const auto channel = capture::AudioDevicePreferences::inputChannel(uid, *setup_.defaults, setup_.deviceCatalog);
  const auto selected = setup_.audioEngine->selectedDevice();
  if (uid == selected.uid && channel == selected.channel && !force) return std::nullopt;
  info("Selecting input device " + uid.value_or("system-default") + " input=" +
       (channel ? std::to_string(*channel) : std::string("mono")) + " reason=" + std::string(reason));
  return DeviceChoice{uid, channel, force};
}

void ResidentDictationCoordinator::applyWarmPolicy(std::optional<DeviceChoice> choice) {
  if (dictating()) return;
  const std::optional<std::string> judged =
      choice && choice->uid ? choice->uid : setup_.audioEngine->activeInputDeviceUID();
  bool wanted = inputMonitoring_ || inputCheckTask_.has_value();
  if (!wanted && judged) {
    const auto entry = preferences_.deviceWarmPolicy.find(*judged);
    wanted = entry != preferences_.deviceWarmPolicy.end() && entry->second;
  }
  std::optional<bool> warm = false;
  if (wanted) {
    warm = setup_.microphoneStatus() == CaptureAuthorizationStatus::authorized ? std::optional(true) : std::nullopt;
  }
  const int ticket = setup_.audioEngine->directWarmUps();
  setup_.audioEngine->applyPolicy(std::move(choice), warm, ticket);
}

void ResidentDictationCoordinator::applyDeferredDevicePolicyIfPossible() {
  if (!hasDeferredInputDeviceChange_ || dictating()) return;
  const auto uid = std::exchange(deferredInputDeviceUID_, std::nullopt);
  hasDeferredInputDeviceChange_ = false;
  applyWarmPolicy(inputDeviceChoice(uid, true, "session-completed"));
}

}  // namespace tamsel::app::coordination
