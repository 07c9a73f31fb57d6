#pragma once
// The voice sample sheet's check of a take against its prompt: the prompt's words and the heard
// words normalised alike (lower case, letters and numbers only), a word-level edit distance between
// them, the sentences heard well enough (three quarters of their words matched exactly), the word
// error rate line and the words lit at a playback position. Recomputed whenever a view asks.
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/vocabulary/voice/voice_sample.h"

namespace tamsel::app::vocabulary {

// One word the engine heard, with its time in seconds from the start of the take.
struct TimedHeardWord {
  std::string word;
  double seconds = 0;
};

struct PromptAlignment {
  std::map<int, double> times;  // prompt word index → seconds of the heard word it matched exactly
  std::set<int> missed;         // substituted or not heard
  int substitutions = 0;
  int deletions = 0;
  int insertions = 0;
  int wordCount = 0;
  int errors() const { return substitutions + deletions + insertions; }
};

// The sheet's one prompt: version 2, five sentences of 41 words.
VoicePrompt voiceSamplePrompt();

// Lower case, only Unicode letters and numbers (may be empty).
std::string normalizedWord(std::string_view word);
// Each sentence split at spaces (runs give no empty words), normalised; empty words still count.
std::vector<std::string> promptWords(const VoicePrompt& prompt);
// The prompt's words per sentence, split the same way.
std::vector<int> sentenceWordCounts(const VoicePrompt& prompt);

PromptAlignment align(const std::vector<std::string>& prompt, const std::vector<TimedHeardWord>& heard);
int coveredSentences(const VoicePrompt& prompt, const PromptAlignment& alignment);
// "WER 0% (0 of 41 words differ)", with ", 3 extra" before the bracket's end when words were added.
std::string wordErrorLine(const PromptAlignment& alignment);
// The prompt words lit at `position` seconds into the take (none: the take is not playing, all
// up to the last matched word).
std::set<int> litPromptWords(const PromptAlignment& alignment, std::optional<double> position);

}  // namespace tamsel::app::vocabulary
