#include "app/vocabulary/voice/voice_prompt_check.h"

#include <algorithm>
#include <cstdio>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace tamsel::app::vocabulary {

VoicePrompt voiceSamplePrompt() {
  return {.version = 2,
          .sentences = {"The birch canoe slid on the smooth planks.", "Glue the sheet to the dark blue background.",
                        "It's easy to tell the depth of a well.", "These days a chicken leg is a rare dish.",
                        "Rice is often served in round bowls."}};
}

std::string normalizedWord(std::string_view word) {
  std::string out;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(word.data());
  const auto length = static_cast<std::int32_t>(word.size());
  for (std::int32_t at = 0; at < length;) {
    UChar32 c;
    U8_NEXT(bytes, at, length, c);
    if (c < 0 || (U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_N_MASK)) == 0) continue;
    const UChar32 lower = u_tolower(c);
    char encoded[U8_MAX_LENGTH];
    std::int32_t size = 0;
    UBool error = false;
    U8_APPEND(reinterpret_cast<std::uint8_t*>(encoded), size, U8_MAX_LENGTH, lower, error);
    if (!error) out.append(encoded, static_cast<std::size_t>(size));
  }
  return out;
}

namespace {

std::vector<std::string> pieces(std::string_view sentence) {
  std::vector<std::string> words;
  std::size_t at = 0;
  while (at < sentence.size()) {
    const auto end = std::min(sentence.find(' ', at), sentence.size());
    if (end > at) words.push_back(normalizedWord(sentence.substr(at, end - at)));
    at = end + 1;
  }
  return words;
}

}  // namespace

std::vector<std::string> promptWords(const VoicePrompt& prompt) {
  std::vector<std::string> words;
  for (const auto& sentence : prompt.sentences)
    for (auto& word : pieces(sentence)) words.push_back(std::move(word));
  return words;
}

std::vector<int> sentenceWordCounts(const VoicePrompt& prompt) {
  std::vector<int> counts;
  for (const auto& sentence : prompt.sentences) counts.push_back(static_cast<int>(pieces(sentence).size()));
  return counts;
}

PromptAlignment align(const std::vector<std::string>& prompt, const std::vector<TimedHeardWord>& heard) {
  std::vector<TimedHeardWord> words;  // normalised; empty ones dropped with their times
  for (const auto& word : heard)
    if (auto normal = normalizedWord(word.word); !normal.empty()) words.push_back({std::move(normal), word.seconds});
  const std::size_t m = prompt.size(), n = words.size();
  std::vector<std::vector<int>> d(m + 1, std::vector<int>(n + 1));
  for (std::size_t i = 0; i <= m; ++i) d[i][0] = static_cast<int>(i);
  for (std::size_t j = 0; j <= n; ++j) d[0][j] = static_cast<int>(j);
  const auto cost = [&](std::size_t i, std::size_t j) { return prompt[i - 1] == words[j - 1].word ? 0 : 1; };
  for (std::size_t i = 1; i <= m; ++i)
    for (std::size_t j = 1; j <= n; ++j)
      d[i][j] = std::min({d[i - 1][j - 1] + cost(i, j), d[i - 1][j] + 1, d[i][j - 1] + 1});
  PromptAlignment alignment;
  alignment.wordCount = static_cast<int>(m);
  std::size_t i = m, j = n;
  while (i > 0 || j > 0) {
    if (i > 0 && j > 0 && d[i][j] == d[i - 1][j - 1] + cost(i, j)) {
      if (cost(i, j) == 0) {
        alignment.times[static_cast<int>(i - 1)] = words[j - 1].seconds;
      } else {
        alignment.substitutions += 1;
        alignment.missed.insert(static_cast<int>(i - 1));
      }
      --i;
      --j;
    } else if (i > 0 && d[i][j] == d[i - 1][j] + 1) {
      alignment.deletions += 1;
      alignment.missed.insert(static_cast<int>(i - 1));
      --i;
    } else {
      alignment.insertions += 1;
      --j;
    }
  }
  return alignment;
}

int coveredSentences(const VoicePrompt& prompt, const PromptAlignment& alignment) {
  int covered = 0, first = 0;
  for (const int words : sentenceWordCounts(prompt)) {
    int matched = 0;
    for (int k = first; k < first + words; ++k) matched += alignment.times.contains(k) ? 1 : 0;
    if (matched >= 0.75 * words) covered += 1;
    first += words;
  }
  return covered;
}

std::string wordErrorLine(const PromptAlignment& alignment) {
  const int e = alignment.errors(), n = alignment.wordCount;
  char rate[32];
  std::snprintf(rate, sizeof rate, "%.0f", n == 0 ? 0.0 : static_cast<double>(e) / n * 100);
  std::string line = "WER " + std::string(rate) + "% (" + std::to_string(e) + " of " + std::to_string(n) + " words differ";
  if (alignment.insertions != 0) line += ", " + std::to_string(alignment.insertions) + " extra";
  return line + ")";
}

std::set<int> litPromptWords(const PromptAlignment& alignment, std::optional<double> position) {
  if (alignment.times.empty()) return {};
  int last = -1;
  if (position) {
    for (const auto& [index, seconds] : alignment.times)
      if (seconds <= *position) last = std::max(last, index);
  } else {
    last = alignment.times.rbegin()->first;
  }
  std::set<int> lit;
  for (int k = 0; k <= last; ++k) lit.insert(k);
  return lit;
}

}  // namespace tamsel::app::vocabulary
