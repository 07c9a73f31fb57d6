#include "app/state/permission_reads.h"

#include "platform/accessibility/accessibility.h"
#include "platform/audio_device/audio_device_catalog.h"

namespace tamsel::app {

MicrophoneAuthorization DesktopPermissionReads::microphoneAuthorization() const {
  auto stream = devices_.openCapture(std::nullopt, {}, {});
  return stream ? MicrophoneAuthorization::authorized : MicrophoneAuthorization::denied;
}

bool DesktopPermissionReads::isProcessTrusted() const { return accessibility_.isProcessTrusted(); }

}  // namespace tamsel::app
