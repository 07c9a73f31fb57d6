#pragma once
// The rules that fit dictated text to the text around the caret without a model: spaces before and
// after, whether the leading capital stays, how to fold it, whether the text after the caret
// continues the sentence, and dropping a final period. Characters are grapheme clusters; carets
// and the keep length count UTF-16 units.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tamsel::ime_model::DictationSpacingPolicy {

struct Padding {
  bool leading = false;   // insert a space before the dictated text
  bool trailing = false;  // insert a space after it
  bool operator==(const Padding&) const = default;
};

// Dictated text follows these with no space: ( [ { " ' ` « “ ‘ ¿ ¡
bool opensFlush(std::string_view character);
// Dictated text precedes these with no space: ) ] } " ' ` » ” ’ . , ; : ! ?
bool closesFlush(std::string_view character);

// Spaces around text placed at the caret; none when the captured context no longer describes it.
Padding padding(const std::optional<std::string>& before, const std::optional<std::string>& after,
                std::optional<std::int64_t> contextCaret, std::optional<std::int64_t> clientCaret);
// Whether the dictated text may keep its leading capital: not after a word and spaces on the same line.
bool leadingCapitalAllowed(const std::optional<std::string>& before);
// Lower-cases the leading capital unless it is the pronoun I, an acronym or a name like McDonald.
std::string foldingLeadingCapital(const std::string& text);
// Whether the text after the caret starts, on the same line, with a lower-case letter.
bool continuesSentence(const std::optional<std::string>& after);
// The text without its final period (and the whitespace after it), when at least keep units remain.
std::optional<std::string> droppingFinalPeriod(const std::string& text, std::int64_t keep);

}  // namespace tamsel::ime_model::DictationSpacingPolicy
