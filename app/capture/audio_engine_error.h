#pragma once
// Why the capture engine could not warm up.
#include <cstdint>
#include <string>

#include "platform/audio_device/audio_error.h"

namespace tamsel::app::capture {

struct AudioEngineError {
  enum class Kind { osStatus, noMicrophone };
  Kind kind = Kind::noMicrophone;
  // osStatus: the failing step of the capture layer and its code (-1: the layer reports no number).
  std::int32_t status = 0;
  std::string operation;

  static AudioEngineError osStatus(std::int32_t status, std::string operation) {
    return {Kind::osStatus, status, std::move(operation)};
  }
  static AudioEngineError noMicrophone() { return {}; }
  // A failed step of the capture layer, which reports it in words and no number.
  static AudioEngineError fromLayer(const platform::AudioError& error) {
    return osStatus(-1, error.step + " (" + error.detail + ")");
  }

  // "<operation> failed (OSStatus <code>)" or "No microphone available".
  std::string description() const {
    if (kind == Kind::noMicrophone) return "No microphone available";
    return operation + " failed (OSStatus " + std::to_string(status) + ")";
  }
  // The case with its values, as log lines show it: noMicrophone, osStatus(-1, "start capture").
  std::string caseText() const {
    if (kind == Kind::noMicrophone) return "noMicrophone";
    return "osStatus(" + std::to_string(status) + ", \"" + operation + "\")";
  }
  bool operator==(const AudioEngineError&) const = default;
};

}  // namespace tamsel::app::capture
