#pragma once
// Line balancing of caption cues: a cue's words re-flowed into at most two lines whose longer line
// is as short as it can be (ties: the earlier break), and the word-by-word colouring that shows what
// has been spoken. Widths come from an injected measure (the views pass Qt's advance of the caption
// font; tests a fixed width per character), so the rules run without Qt.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/captions/cue.h"
#include "player/captions/caption_style.h"

namespace tamsel::player::captions_views {

// The width of `text` set on one line in `font` with `tracking` points between characters.
using TextMeasure = std::function<double(const std::string& text, const CaptionFont& font, double tracking)>;

struct BalanceWord {
  std::string text;
  bool joined = false;  // no space before it
};
struct BalancedLines {
  std::vector<std::string> lines;
  std::optional<std::vector<std::vector<engine::TimedWord>>> words{};
  bool operator==(const BalancedLines&) const = default;
};
// A piece of coloured caption text ("\n" pieces break lines).
struct ColouredRun {
  std::string text;
  CaptionStyle::RGBA colour;
  bool operator==(const ColouredRun&) const = default;
};

// Words joined: one space before each but the first and the joined ones.
std::string joinWords(const std::vector<BalanceWord>& words);
// Where to break (after word k, 1 ≤ k < n), or none: fewer than two words, or all fit in `width`.
std::optional<size_t> balancedSplit(const std::vector<BalanceWord>& words, const CaptionFont& font, double tracking,
                                    double width, const TextMeasure& measure);
// Plain text cut at spaces and balanced: unchanged when no split, else two lines joined by "\n".
std::string balanced(const std::string& text, const CaptionFont& font, double tracking, double width,
                     const TextMeasure& measure);
// A cue's lines balanced, with their timed words when there is one word list per line.
BalancedLines balancedLines(const std::vector<std::string>& lines,
                            const std::optional<std::vector<std::vector<engine::TimedWord>>>& words,
                            const CaptionFont& font, double tracking, double width, const TextMeasure& measure);
// Lines as coloured runs: per word (spoken from `start` ≤ now in `base`, else `upcoming`) when words
// match the lines and an upcoming colour is given; otherwise the lines in `base`.
std::vector<ColouredRun> colouredText(const std::vector<std::string>& lines,
                                      const std::optional<std::vector<std::vector<engine::TimedWord>>>& words,
                                      const CaptionStyle::RGBA& base, const std::optional<CaptionStyle::RGBA>& upcoming,
                                      double now);

}  // namespace tamsel::player::captions_views
