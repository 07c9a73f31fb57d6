#pragma once
// What the coordinator tells the runtime of its readiness, devices and pack: the runtime state
// computed from its sources, published only when it differs from the one last sent (unless forced),
// and the records made from its sessions' results and the audio engine's devices.
//
// Threads: `CoordinatorRuntimeState` is used on the main thread (the coordinator's); only the pack
// source may hop to the engine's executor.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/capture/device_catalog.h"
#include "app/coordination/session_result.h"
#include "app/runtime_records/resident_coordinator_event.h"
#include "platform/async/async.h"

namespace tamsel::app::coordination {

// The system's capture authorisation as the platform reads it; `other` is any value it does not name.
enum class CaptureAuthorizationStatus { notDetermined, restricted, denied, authorized, other };

struct RuntimeStateSources {
  std::function<CaptureAuthorizationStatus()> microphoneStatus;
  std::function<std::vector<capture::AudioInputDeviceInfo>()> inputDevices;  // in the engine's order
  std::function<std::optional<std::string>()> activeInputDeviceUID;
  std::function<bool()> accessibilityTrusted;
  std::function<std::optional<std::filesystem::path>()> installedIMEURL;
  std::function<bool()> imeConnected;
  std::function<platform::async::Async<std::optional<std::string>>()> activePackID;  // none without a model
};

// A four-character transport code as the runtime names it ("blea" counts as Bluetooth).
AudioDeviceTransport transportFor(std::uint32_t code);
AudioDeviceSnapshot snapshotOf(const capture::AudioInputDeviceInfo& device);
// The runtime's record of a result; a commit's correction and segments stay behind.
TamselManagedSessionCompletion completionOf(const SessionResult& result);

class CoordinatorRuntimeState {
 public:
  using Sink = std::function<void(TamselResidentCoordinatorEvent)>;
  CoordinatorRuntimeState(RuntimeStateSources sources, Sink sink);

  // A fresh state. Once the microphone reads as authorised it stays so for the process's life.
  platform::async::Async<TamselResidentRuntimeState> runtimeState();
  // Computes the state and sends it when `force` or when it differs from the last one sent;
  // answers it either way.
  platform::async::Async<TamselResidentRuntimeState> publish(bool force);
  const std::optional<TamselResidentRuntimeState>& lastRuntimeState() const { return last_; }

 private:
  RuntimeStateSources sources_;
  Sink sink_;
  bool microphoneAuthorized_ = false;
  std::optional<TamselResidentRuntimeState> last_;
};

}  // namespace tamsel::app::coordination
