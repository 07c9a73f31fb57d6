#include "protocol/service/caption_segment.h"

namespace tamsel::protocol {

std::string joinedText(const std::vector<TimedWord>& words) {
  std::string text;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i > 0 && !words[i].joined) text += ' ';
    text += words[i].text;
  }
  return text;
}

WordTiming wordTimingFromTimer(std::string_view timer) {
  if (timer.starts_with("timing head")) return WordTiming::timingHead;
  if (timer.starts_with("aligner")) return WordTiming::aligned;
  return WordTiming::spread;
}

std::string_view timerDescription(WordTiming timing) {
  switch (timing) {
    case WordTiming::aligned: return "aligner";
    case WordTiming::timingHead: return "timing head";
    case WordTiming::spread: return "spread";
  }
  return "spread";
}

}  // namespace tamsel::protocol
