#pragma once
// The error of the log-mel front end's inputs: WAV buffers that cannot be read.
#include <string>

namespace tamsel::engine {

enum class MelError {
  invalidWAV,         // not a RIFF/WAVE buffer
  unsupportedFormat,  // a RIFF/WAVE buffer whose sample format or layout is not accepted
};

inline std::string description(MelError error) {
  switch (error) {
    case MelError::invalidWAV: return "not a RIFF/WAVE file";
    case MelError::unsupportedFormat: return "unsupported WAV sample format or layout";
  }
  return "unknown WAV error";
}

}  // namespace tamsel::engine
