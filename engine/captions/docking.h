#pragma once
// Docking's word rules, shared by the live translator (a logit bias over a streaming session) and the
// seeded translator (token sets for a swept first step): which words of a source text would be copied
// content (not function words of the target, not names in mid-sentence), and the token ids of their
// spelling variants that carry a letter.
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tamsel::engine::Docking {

struct Word {
  std::string_view word;  // as it stands in the text
  std::string cleaned;    // its letters, numbers and apostrophes
};

// The text's pieces between white space.
std::vector<std::string_view> whitespaceWords(std::string_view text);
// Whether a word ends with ".", "?", "!" or "…".
bool endsSentence(std::string_view word);
// The target's function words (none for a language outside the table).
const std::set<std::string>& functionWordsOf(std::string_view languageName);
// The words to dock: every word (the first left out with firstWordCut) whose cleaned form is not empty,
// not a function word in any letter case, and not upper case in mid-sentence.
std::vector<Word> words(std::string_view text, const std::set<std::string>& functionWords, bool firstWordCut);
// The first character upper case, the rest lower case.
std::string capitalised(std::string_view word);

using Encode = std::function<std::optional<std::vector<int32_t>>(const std::string&)>;
using Decode = std::function<std::string(int32_t)>;
// The ids of every variant, tokenised unchanged and after one space (a failed encoding gives none),
// whose own text has a letter; in order, without repeats.
std::vector<int32_t> letterTokens(const std::vector<std::string>& variants, const Encode& encode, const Decode& decode);

}  // namespace tamsel::engine::Docking
