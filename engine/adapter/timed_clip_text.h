#pragma once
// TimedClipText: what the engine heard in a short clip and when each word came, for the voiced
// vocabulary's checks and enrollment. A word's time is when it first appeared in the transcript,
// less one encoder pulse (the transcript trails the audio by about that much).
#include <string>
#include <string_view>
#include <vector>

namespace tamsel::engine::adapter {

struct ClipWord {
  std::string word;
  double seconds = 0;
  bool operator==(const ClipWord&) const = default;
};

struct TimedClipText {
  std::string text;
  std::vector<ClipWord> words;  // in spoken order

  // One look at the transcript (split at spaces) once `fedSeconds` of audio are in: a word at a new
  // position comes at fedSeconds − pulseSeconds (at least 0); a changed word takes the new spelling
  // and keeps its time; positions past the transcript's end are dropped.
  void observe(std::string_view transcript, double fedSeconds, double pulseSeconds);
};

}  // namespace tamsel::engine::adapter
