#include "app/coordination/resident_preferences.h"

#include <algorithm>
#include <limits>

#include "app/capture/audio_device_preferences.h"
#include "app/capture/device_catalog.h"
#include "app/reports/dictation_recorder.h"
#include "platform/defaults/user_defaults.h"

namespace tamsel::app::coordination {

namespace {

constexpr std::string_view selectedDeviceKey = "audio.selectedInputDeviceUID";
constexpr std::string_view priorityListKey = "audio.devicePriorityList";
constexpr std::string_view hiddenDevicesKey = "audio.hiddenDeviceUIDs";
constexpr std::string_view soundEffectsKey = "audio.soundEffectsEnabled";
constexpr std::string_view lowerVolumeKey = "audio.lowerVolumeDuringDictation";
constexpr std::string_view volumeLevelKey = "audio.dictationVolumeLevel";
constexpr std::string_view instantDuckingKey = "audio.instantVolumeDucking";
constexpr std::string_view preferredLanguageKey = "transcription.preferredLanguage";
constexpr std::string_view selectedLanguagesKey = "languages.selected";
constexpr std::string_view animationBudgetKey = "transcription.animationBudgetMs";

bool present(const platform::UserDefaults& defaults, std::string_view key) {
  return defaults.objectForKey(key).has_value();
}

std::map<std::string, bool> warmPolicy(const platform::UserDefaults& defaults) {
  std::map<std::string, bool> policy;
  const auto stored = defaults.dictionaryForKey(capture::AudioDevicePreferences::warmPolicyKey);
  if (!stored) return policy;
  for (const auto& [uid, value] : *stored) {
    if (const bool* flag = value.get<bool>()) {
      policy.emplace(uid, *flag);
    } else if (const std::int64_t* integer = value.get<std::int64_t>()) {
      policy.emplace(uid, *integer != 0);
    } else if (const double* number = value.get<double>()) {
      policy.emplace(uid, *number != 0);
    }
  }
  return policy;
}

}  // namespace

TamselResidentPreferences TamselResidentPreferences::load(platform::UserDefaults& defaults,
                                                          const capture::DeviceCatalog& catalog, bool canary) {
  capture::AudioDevicePreferences::migrateKeepInterfacesWarm(defaults, catalog);
  TamselResidentPreferences p;
  if (present(defaults, soundEffectsKey)) p.soundEffectsEnabled = defaults.boolForKey(soundEffectsKey);
  if (present(defaults, volumeLevelKey)) {
    p.dictationVolumeLevel = static_cast<float>(std::clamp(defaults.doubleForKey(volumeLevelKey), 0.0, 1.0));
  }
  if (present(defaults, animationBudgetKey)) {
    p.animationBudgetMs = static_cast<std::uint32_t>(std::clamp<std::int64_t>(
        defaults.integerForKey(animationBudgetKey), 0, std::numeric_limits<std::uint32_t>::max()));
  }
  if (auto languages = defaults.stringArrayForKey(selectedLanguagesKey)) {
    std::erase(*languages, std::string());
    p.selectedLanguages = std::move(*languages);
  }
  p.deviceWarmPolicy = warmPolicy(defaults);
  p.selectedInputDeviceUID = defaults.stringForKey(selectedDeviceKey);
  if (auto list = defaults.stringArrayForKey(priorityListKey)) p.devicePriorityList = std::move(*list);
  if (auto hidden = defaults.stringArrayForKey(hiddenDevicesKey)) p.hiddenDeviceUIDs = {hidden->begin(), hidden->end()};
  p.lowerVolumeDuringDictation = defaults.boolForKey(lowerVolumeKey);
  p.instantVolumeDucking = defaults.boolForKey(instantDuckingKey);
  p.preferredLanguage = defaults.stringForKey(preferredLanguageKey).value_or("");
  p.recordDictations = reports::DictationRecorder::enabled(&defaults, canary);
  return p;
}

bool TamselResidentPreferences::hasEligibleInputDevice(const std::vector<capture::AudioInputDeviceInfo>& devices) const {
  return std::ranges::any_of(devices, [this](const auto& device) { return !hiddenDeviceUIDs.contains(device.uid); });
}

void TamselResidentPreferences::recordDeviceOrder(const std::vector<std::string>& order,
                                                  const std::optional<std::string>& selectedUID,
                                                  platform::UserDefaults& defaults) {
  (void)defaults.set(order, priorityListKey);
  if (selectedUID) {
    (void)defaults.set(*selectedUID, selectedDeviceKey);
  } else {
    defaults.removeObject(selectedDeviceKey);
  }
}

void TamselResidentPreferences::selectDevice(const std::optional<std::string>& uid, platform::UserDefaults& defaults) {
  if (!uid) {
    defaults.removeObject(selectedDeviceKey);
    return;
  }
  (void)defaults.set(*uid, selectedDeviceKey);
  auto list = defaults.stringArrayForKey(priorityListKey).value_or(std::vector<std::string>{});
  std::erase(list, *uid);
  list.insert(list.begin(), *uid);
  (void)defaults.set(list, priorityListKey);
  const auto hiddenList = defaults.stringArrayForKey(hiddenDevicesKey).value_or(std::vector<std::string>{});
  std::set<std::string> hidden(hiddenList.begin(), hiddenList.end());
  hidden.erase(*uid);
  (void)defaults.set(std::vector<std::string>(hidden.begin(), hidden.end()), hiddenDevicesKey);
}

}  // namespace tamsel::app::coordination
