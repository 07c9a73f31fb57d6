#include "ime-model/text/dictation_spacing_policy.h"

#include <algorithm>
#include <array>
#include <vector>

#include "ime-model/text/unicode_text.h"

namespace tamsel::ime_model::DictationSpacingPolicy {
namespace {

template <std::size_t N>
bool inSet(const std::array<std::string_view, N>& set, std::string_view character) {
  return std::find(set.begin(), set.end(), character) != set.end();
}

}  // namespace

bool opensFlush(std::string_view character) {
  static constexpr std::array<std::string_view, 11> set{
      "(", "[", "{", "\"", "'", "`", "\u00AB", "\u201C", "\u2018", "\u00BF", "\u00A1"};
  return inSet(set, character);
}

bool closesFlush(std::string_view character) {
  static constexpr std::array<std::string_view, 15> set{
      ")", "]", "}", "\"", "'", "`", "\u00BB", "\u201D", "\u2019", ".", ",", ";", ":", "!", "?"};
  return inSet(set, character);
}

Padding padding(const std::optional<std::string>& before, const std::optional<std::string>& after,
                std::optional<std::int64_t> contextCaret, std::optional<std::int64_t> clientCaret) {
  if ((contextCaret && clientCaret && *contextCaret != *clientCaret) || !before || !after) return {};
  auto spaced = [](std::string_view character, bool (*flush)(std::string_view)) {
    return !unicode::isNonContent(character) && !unicode::isWhitespace(character) && !flush(character);
  };
  Padding result;
  const auto beforeCharacters = unicode::graphemes(*before);
  const auto afterCharacters = unicode::graphemes(*after);
  result.leading = !beforeCharacters.empty() && spaced(beforeCharacters.back(), opensFlush);
  result.trailing = !afterCharacters.empty() && spaced(afterCharacters.front(), closesFlush);
  return result;
}

bool leadingCapitalAllowed(const std::optional<std::string>& before) {
  if (!before || before->empty()) return true;
  const auto characters = unicode::graphemes(*before);
  bool sawWhitespace = false;
  for (std::size_t i = characters.size(); i-- > 0;) {
    const std::string_view character = characters[i];
    if (unicode::isNonContent(character)) {
      if (i == 0) return true;
      continue;
    }
    if (unicode::isWhitespace(character)) {
      if (unicode::isLineBreak(character) || i == 0) return true;
      sawWhitespace = true;
      continue;
    }
    return !sawWhitespace || !unicode::isLetter(character);
  }
  return true;
}

std::string foldingLeadingCapital(const std::string& text) {
  const auto characters = unicode::graphemes(text);
  if (characters.empty()) return text;
  const std::string_view first = characters.front();
  if (!unicode::isLetter(first) || !unicode::isUpperCase(first)) return text;
  std::size_t wordLength = 0;
  while (wordLength < characters.size() && unicode::isLetter(characters[wordLength])) ++wordLength;
  if (first == "I" && (wordLength == 1 || (characters.size() > 1 && (characters[1] == "'" || characters[1] == "\u2019")))) {
    return text;  // the pronoun I and its contractions
  }
  for (std::size_t i = 1; i < wordLength; ++i) {
    if (unicode::isUpperCase(characters[i])) return text;  // acronyms and names such as McDonald
  }
  std::string lowered = unicode::lowercased(first);
  if (unicode::utf16Length(lowered) != unicode::utf16Length(first)) return text;
  return lowered + text.substr(first.size());
}

bool continuesSentence(const std::optional<std::string>& after) {
  if (!after) return false;
  for (std::string_view character : unicode::graphemes(*after)) {
    if (unicode::isNonContent(character)) continue;
    if (unicode::isLineBreak(character)) return false;
    if (unicode::isWhitespace(character)) continue;
    return unicode::isLetter(character) && unicode::isLowerCase(character);
  }
  return false;
}

std::optional<std::string> droppingFinalPeriod(const std::string& text, std::int64_t keep) {
  auto characters = unicode::graphemes(text);
  while (!characters.empty() && unicode::isWhitespace(characters.back()) && !unicode::isLineBreak(characters.back())) {
    characters.pop_back();
  }
  const std::size_t n = characters.size();
  if (n == 0 || characters[n - 1] != ".") return std::nullopt;
  if (n >= 3 && characters[n - 2] == "." && characters[n - 3] == ".") return std::nullopt;
  std::string body;
  for (std::size_t i = 0; i + 1 < n; ++i) body += characters[i];
  if (unicode::utf16Length(body) < keep) return std::nullopt;
  return body;
}

}  // namespace tamsel::ime_model::DictationSpacingPolicy
