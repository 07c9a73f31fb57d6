#pragma once
// TranslationJudge: the text tests with which translators tell a real translation into the target
// language from drift: function-word language score, share of a script foreign to the target,
// trigram similarity, echoes of the source, and the delimiters a text prompt puts around its source.
// Stateless apart from the function-word table, which is fixed.
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "engine/offline/offline_records.h"

namespace tamsel::engine::TranslationJudge {

// Language name → its common function words, lower case (8 languages).
const std::map<std::string, std::set<std::string>, std::less<>>& functionWords();

// The scalars of a text that are alphabetic or have a numeric type, in order.
std::string letters(std::string_view text);
// The full lower-case mapping of a text.
std::string lowered(std::string_view text);
// The number of scalars of letters(lowered(text)): every letter count of the translators.
int64_t letterCount(std::string_view text);

// +1 per word only in the target's function words, −1 per word only in the source's.
int64_t languageScore(std::string_view text, const CaptionLanguage& target,
                      const std::optional<CaptionLanguage>& source);
// The share of alphabetic scalars outside the Latin blocks; 0 for targets written in other scripts.
double foreignScript(std::string_view text, const CaptionLanguage& target);
// Dice coefficient over the letter trigrams of the lower-cased texts; 1 when both have none.
double similarity(std::string_view a, std::string_view b);
// The text without the "<<" … ">>." the text prompt wraps around a source.
std::string stripDelimiters(std::string_view text);
// Whether the text merely repeats the start of its source.
bool echoes(std::string_view text, std::string_view source);

}  // namespace tamsel::engine::TranslationJudge
