#pragma once
// What the application state reads of the two permissions dictation needs, each time the setup is
// checked and each time the application becomes active: the microphone's authorisation and this
// process's Accessibility trust. On Linux neither is a system grant: the microphone counts as
// authorised when its capture device can be opened, and trust is the desktop's flag.
#include "app/runtime_records/runtime_readiness.h"

namespace tamsel::platform {
class AudioDeviceCatalog;
}
namespace tamsel::platform::accessibility {
class Accessibility;
}

namespace tamsel::app {

class PermissionReads {
 public:
  virtual ~PermissionReads() = default;
  virtual MicrophoneAuthorization microphoneAuthorization() const = 0;
  // AXIsProcessTrusted.
  virtual bool isProcessTrusted() const = 0;
};

// Over the desktop's accessibility interface and the input devices: authorised when the default
// capture device opens (the stream is closed again at once, never started), denied when it does not.
class DesktopPermissionReads final : public PermissionReads {
 public:
  DesktopPermissionReads(const platform::accessibility::Accessibility& accessibility,
                         const platform::AudioDeviceCatalog& devices)
      : accessibility_(accessibility), devices_(devices) {}
  MicrophoneAuthorization microphoneAuthorization() const override;
  bool isProcessTrusted() const override;

 private:
  const platform::accessibility::Accessibility& accessibility_;
  const platform::AudioDeviceCatalog& devices_;
};

// The twin for tests: answers what it is set to.
class FixedPermissionReads final : public PermissionReads {
 public:
  MicrophoneAuthorization microphoneAuthorization() const override { return microphone; }
  bool isProcessTrusted() const override { return trusted; }

  MicrophoneAuthorization microphone = MicrophoneAuthorization::authorized;
  bool trusted = true;
};

}  // namespace tamsel::app
