#pragma once
// DictationEdges: the two decisions where dictated text meets the text around the caret. The start
// edge folds the recogniser's leading capital in mid-sentence; the end edge drops the final mark
// when the text after the caret carries the sentence on. Each comes from a guard (a fixed answer),
// the punctuation-edges model when it is loaded, or the spacing policy's rule when it is not, and
// records what the rule alone would have said for the decision log. Loading the models is
// ime-model/punctuation's (dictation_edge_models.h).
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ime-model/text/edge_scorer.h"

namespace tamsel::ime_model::DictationEdges {

// The start model keeps the capital when the probability of "keep" is at least this.
inline constexpr float keepThreshold = 0.8f;

enum class Source { model, rule, guarded };
std::string_view rawValue(Source source);  // "model", "rule", "guarded"
std::optional<Source> parseSource(std::string_view text);

struct Start {
  bool fold = false;  // fold the leading capital to lower case
  Source source = Source::rule;
  std::optional<float> pKeep;              // the model's probability of "keep", when it decided
  bool ruleFold = false;                   // the rule alone: capital not allowed here and folding changes the text
  std::optional<std::string> guardReason;  // when guarded
  bool operator==(const Start&) const = default;
};

struct End {
  bool dropMark = false;  // drop the final sentence mark
  Source source = Source::rule;
  std::optional<std::vector<float>> probabilities;  // the end model's, when it decided
  bool ruleDrop = false;                            // the rule alone: the mark is a period and the sentence continues
  std::optional<std::string> mark;                  // ".", "?" or "!" when there is one
  std::optional<std::string> guardReason;           // when guarded
  bool operator==(const End&) const = default;
};

// The two loaded models (tasks start and end), shared by every caller.
struct Models {
  std::shared_ptr<const EdgeScorer> start;
  std::shared_ptr<const EdgeScorer> end;
};

Start start(const std::string& before, const std::string& head, const std::optional<Models>& models);
End end(const std::string& before, const std::string& text, const std::string& after,
        const std::optional<Models>& models);

// The text without its final mark (and the whitespace after it), when at least keep UTF-16 units remain.
std::optional<std::string> droppingFinalMark(const std::string& text, std::int64_t keep);
// Whether the first word is known to be complete (it may still grow while only letters, ' ’ - follow).
bool firstWordComplete(const std::string& text);

struct FinalMark {
  std::string body;  // the text before the marks, without trailing whitespace
  std::string mark;  // ".", "?" or "!"
  bool operator==(const FinalMark&) const = default;
};
// A final run of . ? ! that is a sentence mark ("?!", "!!" are; "...", "?." are not).
std::optional<FinalMark> finalMark(const std::string& text);

// What lies before the caret, walking back over non-content characters and same-line whitespace.
struct LastContent {
  enum class Kind { character, lineStart, fieldStart };
  Kind kind = Kind::fieldStart;
  std::string character;  // when kind is character
  bool operator==(const LastContent&) const = default;
};
LastContent lastContent(const std::string& before);
// The head without trailing whitespace (line breaks included).
std::string trimmedHead(const std::string& head);

}  // namespace tamsel::ime_model::DictationEdges
