#pragma once
// The input devices as the user interface lists them, and what the silent-input check reads of
// the application state. Declared here, below the state model that implements it, so that the
// capture checks can take it.
#include <optional>
#include <string>
#include <vector>

namespace tamsel::app::capture {

enum class AudioTransport { builtIn, usb, bluetooth, continuityCamera, virtualDevice, aggregate, unknown };

struct InputDeviceInfo {
  std::string uid;
  std::string name;
  bool isBuiltIn = false;
  bool isDefault = false;
  AudioTransport transport = AudioTransport::unknown;
  std::optional<std::string> modelUID;
  std::optional<std::string> manufacturer;
  bool operator==(const InputDeviceInfo&) const = default;
};

struct PriorityListDevice {
  InputDeviceInfo device;
  bool isOnline = false;  // among the inputs available now
  bool operator==(const PriorityListDevice&) const = default;
};

// Main thread.
class InputDeviceState {
 public:
  virtual ~InputDeviceState() = default;
  // The user's priority list in order, hidden devices left out.
  virtual std::vector<PriorityListDevice> priorityListDevices() const = 0;
  // The device the runtime captures from.
  virtual std::optional<std::string> activeInputDeviceUID() const = 0;
};

}  // namespace tamsel::app::capture
