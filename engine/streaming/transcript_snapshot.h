#pragma once
// TranscriptSnapshot: what every append, finish and lane snapshot returns: the lane's text after its
// language header (finalised and provisional), the voice gate's state, the detected language and the
// timed words.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/offline/live_word.h"

namespace tamsel::engine {

struct VADDiagnostics {
  bool speechConfirmed = false;
  std::string state = "waiting";  // "waiting", "active" or "parked"
  int64_t frames = 0;             // 256-sample frames scored
  float highestScore = 0;
  int64_t leadingTrimSamples = 0;
  int64_t skippedSamples = 0;
  int64_t wakeups = 0;
  bool operator==(const VADDiagnostics&) const = default;
};

struct TranscriptSnapshot {
  std::string transcript;           // finalised plus provisional, leading white space removed
  std::string finalizedTranscript;  // the prefix that will not change any more
  VADDiagnostics vad;
  std::optional<std::string> detectedLanguage;
  std::vector<LiveWord> words;
  bool operator==(const TranscriptSnapshot&) const = default;
};

}  // namespace tamsel::engine
