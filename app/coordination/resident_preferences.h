#pragma once
// TamselResidentPreferences: the coordinator's snapshot of the dictation settings, read from the
// app-group suite it is given, and the two writers of the device settings it makes on its own
// behalf. Values of the wrong kind read as absent; numbers are clamped; nothing is reported.
//
// Threads: a value; load and the writers are called on the main thread.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tamsel::platform {
class UserDefaults;
}
namespace tamsel::app::capture {
class DeviceCatalog;
struct AudioInputDeviceInfo;
}

namespace tamsel::app::coordination {

struct TamselResidentPreferences {
  std::optional<std::string> selectedInputDeviceUID;
  std::map<std::string, bool> deviceWarmPolicy;
  std::vector<std::string> devicePriorityList;
  std::set<std::string> hiddenDeviceUIDs;
  bool soundEffectsEnabled = true;
  bool lowerVolumeDuringDictation = false;
  float dictationVolumeLevel = 0.2f;
  bool instantVolumeDucking = false;
  std::string preferredLanguage;
  std::vector<std::string> selectedLanguages;
  std::uint32_t animationBudgetMs = 200;
  bool recordDictations = false;

  bool operator==(const TamselResidentPreferences&) const = default;

  // Whether a dictation has a microphone to use: some listed input device is not hidden.
  bool hasEligibleInputDevice(const std::vector<capture::AudioInputDeviceInfo>& devices) const;

  // Moves the old keep-warm switch first (the catalog names the USB and Thunderbolt inputs), then
  // reads every field; `canary` decides whether dictations may be recorded at all.
  static TamselResidentPreferences load(platform::UserDefaults& defaults, const capture::DeviceCatalog& catalog,
                                        bool canary);
  // The order and selection the device policy settled on; no selection removes the stored one.
  static void recordDeviceOrder(const std::vector<std::string>& order, const std::optional<std::string>& selectedUID,
                                platform::UserDefaults& defaults);
  // An explicit choice of microphone: selected, first in the priority list, no longer hidden.
  // No identifier only removes the selection.
  static void selectDevice(const std::optional<std::string>& uid, platform::UserDefaults& defaults);
};

}  // namespace tamsel::app::coordination
