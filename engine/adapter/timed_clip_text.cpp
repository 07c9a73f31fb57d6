#include "engine/adapter/timed_clip_text.h"

#include <algorithm>

namespace tamsel::engine::adapter {

void TimedClipText::observe(std::string_view transcript, double fedSeconds, double pulseSeconds) {
  std::size_t position = 0, at = 0;
  while (at < transcript.size()) {
    const std::size_t end = std::min(transcript.find(' ', at), transcript.size());
    if (end > at) {
      std::string word(transcript.substr(at, end - at));
      if (position < words.size())
        words[position].word = std::move(word);
      else
        words.push_back({std::move(word), std::max(0.0, fedSeconds - pulseSeconds)});
      ++position;
    }
    at = end + 1;
  }
  words.resize(std::min(words.size(), position));
}

}  // namespace tamsel::engine::adapter
