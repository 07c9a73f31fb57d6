#pragma once
// CueBuilder: the stateless operations that turn caption text and timed words into cues. Text lengths
// are counts of user-perceived characters (extended grapheme clusters); times are seconds.
//   cue_builder.cpp  display units, join, boundaries, even spreading, the character tables
//   cue_layout.cpp   line wrapping, line groups, untimed splitting, segmentation and settling
//   cue_words.cpp    timing display units from aligner words or recogniser word spans, word attachment
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/captions/cue.h"
#include "engine/captions/cue_rules.h"
#include "engine/offline/aligned_word.h"
#include "engine/offline/offline_records.h"

namespace tamsel::engine {

namespace CueBuilder {

// A display unit: the text of a word with its punctuation, or of one ideograph, and whether it
// attaches to the unit before it without a space.
struct Unit {
  std::string text;
  bool joined = false;
  bool operator==(const Unit&) const = default;
};

// A set of single characters; membership is tested on whole characters, up to canonical equivalence.
class CharacterTable {
 public:
  explicit CharacterTable(std::vector<std::u32string> members);
  bool contains(std::string_view character) const;
  std::size_t size() const { return normalized_.size(); }

 private:
  std::vector<std::string> normalized_;  // NFC, UTF-8
};

// . ? ! … 。 ？ ！
const CharacterTable& sentenceEnders();
// , ; : — – ， 、 ； ：
const CharacterTable& clauseEnders();
// " ' ” ’ » ) ] 」 』
const CharacterTable& closers();

// The characters (extended grapheme clusters) of a text, in order.
std::vector<std::string_view> characters(std::string_view text);
int64_t characterCount(std::string_view text);

// ---- text primitives ----

// The display units of a text: words keep their punctuation, every ideograph is a unit of its own
// (joined to the one before it inside a token), a punctuation-only token leans on its neighbour.
std::vector<Unit> units(std::string_view text);
// The display text of a run: one space before every word that is not joined (none at the start).
std::string join(std::span<const TimedWord> words);
// What a unit's text ends with, trailing closers set aside: 0 a sentence end, 1 a clause end (or "-").
std::optional<int64_t> boundary(std::string_view text);
// The units of a text spread over [start, end] in proportion to their character counts.
std::vector<TimedWord> spreadWords(std::string_view text, double start, double end);

// ---- layout and segmentation ----

// Greedy line filling at `width` characters; a word longer than the width stands alone.
std::vector<std::vector<TimedWord>> wrapGroups(std::span<const TimedWord> words, int64_t width);
std::vector<std::string> wrap(std::span<const TimedWord> words, int64_t width);
// The lines of one cue: one line when it fits, else the best-scored cut into two, else greedy lines.
std::vector<std::vector<TimedWord>> lineGroups(std::span<const TimedWord> words, const CueRules& rules);
std::vector<std::string> lines(std::span<const TimedWord> words, const CueRules& rules);
// An untimed run of words cut into cue-sized groups of about equal length, preferring sentence ends.
std::vector<std::vector<TimedWord>> split(std::span<const TimedWord> words, const CueRules& rules);
// Timed words cut into cues by a least-cost segmentation, laid out and settled. `until` is the latest
// end the last cue may be held to; `keepWords` fills each cue's lineWords.
std::vector<Cue> cues(std::span<const TimedWord> words, const CueRules& rules, std::optional<double> until,
                      bool keepWords);
// Fixes every cue's display end in place: linger and minimum duration, capped by the next cue's start.
void settle(std::vector<Cue>& cues, const CueRules& rules, std::optional<double> until);
// Cues of texts (translations) sharing out the span of the timing cue of the same index. The counts
// must be equal.
std::vector<Cue> cues(std::span<const std::string> texts, std::span<const Cue> timing, const CueRules& rules);

// ---- word timing ----

// Display units paired with aligner words by position; `offset` is the audio's first sample in seconds.
// A count mismatch is logged and the shorter count is kept.
std::vector<TimedWord> words(std::string_view text, std::span<const AlignedWord> aligned, double offset);
// Index pairs of a longest common subsequence (canonically equivalent strings are equal), in order.
std::vector<std::pair<int64_t, int64_t>> lcsPairs(std::span<const std::string> a, std::span<const std::string> b);
// Display units timed from recogniser word spans (seconds within the segment); units no span matched
// are spread over the gaps; `end` is the segment's absolute end. One word per unit.
std::vector<TimedWord> words(std::string_view text, std::span<const WordSpan> spans, double offset, double end);
// Fills the cues' lineWords with the words of their joined texts timed from `spans`.
void attachWords(std::vector<Cue>& cues, std::span<const WordSpan> spans, double offset, double end);

}  // namespace CueBuilder

}  // namespace tamsel::engine
