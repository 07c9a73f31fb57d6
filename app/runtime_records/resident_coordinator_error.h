#pragma once
// TamselResidentCoordinatorError: the coordinator's command failures; its text is its description.
#include <string>
#include <variant>

namespace tamsel::app {

struct TamselResidentCoordinatorError {
  // Selecting an input device that is not in the device list.
  struct AudioDeviceUnavailable {
    std::string uid;
  };
  // Selecting a device or a pack while a dictation is under way (key press to end of finalizing).
  struct SessionActive {};
  std::variant<AudioDeviceUnavailable, SessionActive> value;

  static TamselResidentCoordinatorError audioDeviceUnavailable(std::string uid) {
    return {AudioDeviceUnavailable{std::move(uid)}};
  }
  static TamselResidentCoordinatorError sessionActive() { return {SessionActive{}}; }
  std::string description() const;
};

}  // namespace tamsel::app
