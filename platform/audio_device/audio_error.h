#pragma once
// A failed audio step, naming the step and what it concerned
// ("audio: connect to PulseAudio at unix:/run/user/1000/pulse/native: Connection refused").
#include <string>

namespace tamsel::platform {

struct AudioError {
  std::string step;    // "connect to PulseAudio at …", "capture from <uid>", "set the output volume", …
  std::string detail;  // the server's or the library's own words
  std::string description() const { return "audio: " + step + ": " + detail; }
};

}  // namespace tamsel::platform
