#include "player/captions/views/caption_balance.h"

#include <algorithm>
#include <limits>

namespace tamsel::player::captions_views {
namespace {

std::vector<BalanceWord> pieces(const std::string& text) {
  std::vector<BalanceWord> words;
  // Runs of spaces are one cut; only spaces cut (a newline stays inside its piece).
  size_t start = 0;
  while (start <= text.size()) {
    const size_t space = text.find(' ', start);
    const auto end = space == std::string::npos ? text.size() : space;
    if (end > start) words.push_back({text.substr(start, end - start), false});
    if (space == std::string::npos) break;
    start = space + 1;
  }
  return words;
}

std::string joined(const std::vector<BalanceWord>& words, size_t from, size_t to) {
  return joinWords(std::vector<BalanceWord>(words.begin() + static_cast<long>(from), words.begin() + static_cast<long>(to)));
}

}  // namespace

std::string joinWords(const std::vector<BalanceWord>& words) {
  std::string text;
  for (size_t i = 0; i < words.size(); ++i) {
    if (i > 0 && !words[i].joined) text += ' ';
    text += words[i].text;
  }
  return text;
}

std::optional<size_t> balancedSplit(const std::vector<BalanceWord>& words, const CaptionFont& font, double tracking,
                                    double width, const TextMeasure& measure) {
  const size_t n = words.size();
  if (n < 2) return std::nullopt;
  if (measure(joinWords(words), font, tracking) <= width) return std::nullopt;
  std::optional<size_t> best;
  double bestWidth = std::numeric_limits<double>::infinity();
  for (size_t k = 1; k < n; ++k) {
    const double longer = std::max(measure(joined(words, 0, k), font, tracking), measure(joined(words, k, n), font, tracking));
    if (longer < bestWidth) {
      bestWidth = longer;
      best = k;
    }
  }
  return best;
}

std::string balanced(const std::string& text, const CaptionFont& font, double tracking, double width,
                     const TextMeasure& measure) {
  const auto words = pieces(text);
  const auto split = balancedSplit(words, font, tracking, width, measure);
  if (!split) return text;
  return joined(words, 0, *split) + "\n" + joined(words, *split, words.size());
}

BalancedLines balancedLines(const std::vector<std::string>& lines,
                            const std::optional<std::vector<std::vector<engine::TimedWord>>>& words,
                            const CaptionFont& font, double tracking, double width, const TextMeasure& measure) {
  if (words && words->size() == lines.size()) {
    std::vector<engine::TimedWord> all;
    for (const auto& line : *words) all.insert(all.end(), line.begin(), line.end());
    std::vector<BalanceWord> plain;
    for (const auto& word : all) plain.push_back({word.text, word.joined});
    const auto split = balancedSplit(plain, font, tracking, width, measure);
    if (!split) return {{joinWords(plain)}, std::vector<std::vector<engine::TimedWord>>{all}};
    const auto at = all.begin() + static_cast<long>(*split);
    return {{joined(plain, 0, *split), joined(plain, *split, plain.size())},
            std::vector<std::vector<engine::TimedWord>>{std::vector(all.begin(), at), std::vector(at, all.end())}};
  }
  std::string text;
  for (const auto& line : lines) text += (text.empty() ? "" : " ") + line;
  return {{balanced(text, font, tracking, width, measure)}, std::nullopt};
}

std::vector<ColouredRun> colouredText(const std::vector<std::string>& lines,
                                      const std::optional<std::vector<std::vector<engine::TimedWord>>>& words,
                                      const CaptionStyle::RGBA& base, const std::optional<CaptionStyle::RGBA>& upcoming,
                                      double now) {
  std::vector<ColouredRun> runs;
  if (words && words->size() == lines.size() && upcoming) {
    for (size_t line = 0; line < words->size(); ++line) {
      if (line > 0) runs.push_back({"\n", base});
      const auto& list = (*words)[line];
      for (size_t i = 0; i < list.size(); ++i) {
        const auto& word = list[i];
        runs.push_back({(i > 0 && !word.joined ? " " : "") + word.text, word.start <= now ? base : *upcoming});
      }
    }
    return runs;
  }
  std::string text;
  for (size_t i = 0; i < lines.size(); ++i) text += (i ? "\n" : "") + lines[i];
  runs.push_back({text, base});
  return runs;
}

}  // namespace tamsel::player::captions_views
