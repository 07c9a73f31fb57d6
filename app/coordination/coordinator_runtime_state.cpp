#include "app/coordination/coordinator_runtime_state.h"

#include <system_error>

#include "platform/audio_device/audio_device.h"

namespace tamsel::app::coordination {

AudioDeviceTransport transportFor(std::uint32_t code) {
  using platform::fourCharCode;
  if (code == fourCharCode("bltn")) return AudioDeviceTransport::builtIn;
  if (code == fourCharCode("usb ")) return AudioDeviceTransport::usb;
  if (code == fourCharCode("blue") || code == fourCharCode("blea")) return AudioDeviceTransport::bluetooth;
  if (code == fourCharCode("ccwd") || code == fourCharCode("ccwl")) return AudioDeviceTransport::continuity;
  if (code == fourCharCode("virt")) return AudioDeviceTransport::virtual_;
  if (code == fourCharCode("grup")) return AudioDeviceTransport::aggregate;
  return AudioDeviceTransport::unknown;
}

AudioDeviceSnapshot snapshotOf(const capture::AudioInputDeviceInfo& device) {
  return AudioDeviceSnapshot{
      .uid = device.uid,
      .name = device.name,
      .isAvailable = true,
      .isDefault = device.isDefault,
      .isBuiltIn = device.transportType == platform::audio_transport::builtIn,
      .transport = transportFor(device.transportType),
      .modelUID = device.modelUID,
      .manufacturer = device.manufacturer,
  };
}

TamselManagedSessionCompletion completionOf(const SessionResult& result) {
  using C = TamselManagedSessionCompletion;
  return std::visit(
      [](const auto& outcome) -> C {
        using T = std::decay_t<decltype(outcome)>;
        if constexpr (std::is_same_v<T, SessionResult::Committed>) {
          return C{C::Committed{outcome.id, outcome.text, outcome.submitted}};
        } else if constexpr (std::is_same_v<T, SessionResult::Cancelled>) {
          return C{C::Cancelled{outcome.id, outcome.text}};
        } else if constexpr (std::is_same_v<T, SessionResult::Aborted>) {
          return C{C::Aborted{outcome.id}};
        } else {
          return C{C::Failed{outcome.id, outcome.text, outcome.reason}};
        }
      },
      result.value);
}

CoordinatorRuntimeState::CoordinatorRuntimeState(RuntimeStateSources sources, Sink sink)
    : sources_(std::move(sources)), sink_(std::move(sink)) {}

platform::async::Async<TamselResidentRuntimeState> CoordinatorRuntimeState::runtimeState() {
  TamselResidentRuntimeState state;
  if (microphoneAuthorized_) {
    state.readiness.microphoneAuthorization = MicrophoneAuthorization::authorized;
  } else {
    switch (sources_.microphoneStatus()) {
      case CaptureAuthorizationStatus::notDetermined:
        state.readiness.microphoneAuthorization = MicrophoneAuthorization::notDetermined;
        break;
      case CaptureAuthorizationStatus::restricted:
        state.readiness.microphoneAuthorization = MicrophoneAuthorization::restricted;
        break;
      case CaptureAuthorizationStatus::denied:
        state.readiness.microphoneAuthorization = MicrophoneAuthorization::denied;
        break;
      case CaptureAuthorizationStatus::authorized:
        state.readiness.microphoneAuthorization = MicrophoneAuthorization::authorized;
        microphoneAuthorized_ = true;
        break;
      case CaptureAuthorizationStatus::other:
        state.readiness.microphoneAuthorization = MicrophoneAuthorization::unknown;
        break;
    }
  }
  for (const auto& device : sources_.inputDevices()) state.audio.devices.push_back(snapshotOf(device));
  state.readiness.accessibilityTrust =
      sources_.accessibilityTrusted() ? AccessibilityTrust::trusted : AccessibilityTrust::notTrusted;
  if (const auto location = sources_.installedIMEURL()) {
    std::error_code error;
    state.readiness.imeInstalled = std::filesystem::exists(*location, error);
  }
  state.readiness.imeConnected = sources_.imeConnected();
  state.audio.activeDeviceUID = sources_.activeInputDeviceUID();
  auto pack = sources_.activePackID();
  state.activePackID = co_await std::move(pack);
  co_return state;
}

platform::async::Async<TamselResidentRuntimeState> CoordinatorRuntimeState::publish(bool force) {
  auto computing = runtimeState();
  TamselResidentRuntimeState state = co_await std::move(computing);
  if (!force && last_ == state) co_return state;
  last_ = state;
  sink_(TamselResidentCoordinatorEvent{TamselResidentCoordinatorEvent::RuntimeState{state}});
  co_return state;
}

}  // namespace tamsel::app::coordination
