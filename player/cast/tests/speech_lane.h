#pragma once
// Test and benchmark support: a caption lane over the default pack (its decoder always writes
// "hello world") for a title made here with espeak-ng's voice, and that title's fMP4 HLS origin.
// Needs the Qwen3 tokenizer of the test data; `available()` says why not when it is missing.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "player/cast/cast_captions_lane.h"

namespace tamsel::player::testing {

class SpeechLane {
 public:
  // Why the default pack cannot run here, or none.
  static std::optional<std::string> unavailable();
  // espeak-ng's voice from `speechStart` seconds, in a `seconds`-long title (H.264 and AAC) in `folder`.
  static std::filesystem::path makeTitle(const std::filesystem::path& folder, double seconds, double speechStart);
  // A lane of the title's audio in the source language, on the default pack (loaded once per process).
  static std::shared_ptr<AirPlayCaptionEngine> make(const std::filesystem::path& title);
};

}  // namespace tamsel::player::testing
