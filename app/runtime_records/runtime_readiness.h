#pragma once
// RuntimeReadiness: the permissions and the input method's state that dictation needs.
namespace tamsel::app {

// `unknown`: not read yet; the others mirror the system's capture authorisation.
enum class MicrophoneAuthorization { unknown, notDetermined, restricted, denied, authorized };

// `unknown`: not read yet.
enum class AccessibilityTrust { unknown, notTrusted, trusted };

struct RuntimeReadiness {
  MicrophoneAuthorization microphoneAuthorization = MicrophoneAuthorization::unknown;
  AccessibilityTrust accessibilityTrust = AccessibilityTrust::unknown;
  bool imeInstalled = false;  // the input method is installed
  bool imeConnected = false;  // the input method is connected to the application
  bool operator==(const RuntimeReadiness&) const = default;
};

}  // namespace tamsel::app
