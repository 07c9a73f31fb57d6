#pragma once
// CueRules: how cues are laid out and timed. init() gives the defaults; forLanguage narrows lines and
// slows the reading speed for the languages written without spaces.
#include <cstdint>
#include <optional>

#include "engine/offline/offline_records.h"

namespace tamsel::engine {

struct CueRules {
  int64_t maxLineChars = 42;        // characters on one line
  int64_t maxLines = 2;             // lines in one cue
  double minDuration = 1.0;         // shortest display, seconds
  double maxDuration = 7.0;         // longest spoken span of one cue, seconds
  double maxCharsPerSecond = 20.0;  // reading speed above which a cue is penalised
  double linger = 0.3;              // display after the last word, seconds
  double minGap = 0.083;            // kept between a cue's end and the next start, seconds
  double splitPause = 1.0;          // an inner pause this long forces a cut
  double midSentencePause = 2.5;    // a pause after a word ending no sentence or clause counts from here

  // The defaults; Chinese, Cantonese and Japanese (exact names) get 16 characters a line, 9 per second.
  static CueRules forLanguage(const std::optional<CaptionLanguage>& language);

  bool operator==(const CueRules&) const = default;
};

}  // namespace tamsel::engine
