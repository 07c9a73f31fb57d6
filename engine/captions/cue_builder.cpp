#include "engine/captions/cue_builder.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <utility>

#include "engine/captions/unicode_text.h"
#include "platform/base/utf8.h"

namespace tamsel::engine {

std::string Cue::text() const {
  std::string joined;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) joined += ' ';
    joined += lines[i];
  }
  return joined;
}

CueRules CueRules::forLanguage(const std::optional<CaptionLanguage>& language) {
  CueRules rules;
  if (language && (language->name == "Chinese" || language->name == "Cantonese" || language->name == "Japanese")) {
    rules.maxLineChars = 16;
    rules.maxCharsPerSecond = 9.0;
  }
  return rules;
}

namespace CueBuilder {

CharacterTable::CharacterTable(std::vector<std::u32string> members) {
  for (const auto& member : members) {
    std::string utf8;
    for (char32_t scalar : member) platform::appendUTF8(utf8, scalar);
    normalized_.push_back(unicode::nfc(utf8));
  }
}

bool CharacterTable::contains(std::string_view character) const {
  if (character.empty()) return false;
  return std::ranges::find(normalized_, unicode::nfc(character)) != normalized_.end();
}

const CharacterTable& sentenceEnders() {
  static const CharacterTable table({U".", U"?", U"!", U"\u2026", U"\u3002", U"\uFF1F", U"\uFF01"});
  return table;
}

const CharacterTable& clauseEnders() {
  static const CharacterTable table(
      {U",", U";", U":", U"\u2014", U"\u2013", U"\uFF0C", U"\u3001", U"\uFF1B", U"\uFF1A"});
  return table;
}

const CharacterTable& closers() {
  static const CharacterTable table({U"\"", U"'", U"\u201D", U"\u2019", U"\u00BB", U")", U"]", U"\u300D", U"\u300F"});
  return table;
}

std::vector<std::string_view> characters(std::string_view text) { return unicode::graphemes(text); }

int64_t characterCount(std::string_view text) { return unicode::graphemeCount(text); }

namespace {

bool isWhiteSpaceScalar(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

bool isWhiteSpaceCharacter(std::string_view character) {
  bool all = true;
  unicode::forEachScalar(character,
                         [&](char32_t scalar, std::string_view) { all = all && isWhiteSpaceScalar(scalar); });
  return all;
}

enum class ScalarKind { letter, ideograph, other };

ScalarKind kindOf(char32_t c) {
  if (c == U'\'') return ScalarKind::letter;
  switch (u_charType(static_cast<UChar32>(c))) {
    case U_UPPERCASE_LETTER:
    case U_LOWERCASE_LETTER:
    case U_TITLECASE_LETTER:
    case U_MODIFIER_LETTER:
    case U_OTHER_LETTER:
    case U_DECIMAL_DIGIT_NUMBER:
    case U_LETTER_NUMBER:
    case U_OTHER_NUMBER:
      break;
    default:
      return ScalarKind::other;
  }
  const bool ideograph = (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) ||
                         (c >= 0x20000 && c <= 0x2A6DF) || (c >= 0x2A700 && c <= 0x2B73F) ||
                         (c >= 0x2B740 && c <= 0x2CEAF) || (c >= 0xF900 && c <= 0xFAFF);
  return ideograph ? ScalarKind::ideograph : ScalarKind::letter;
}

// The tokens of a text: runs of characters between white-space characters.
std::vector<std::string_view> tokens(std::string_view text) {
  std::vector<std::string_view> out;
  const char* begin = nullptr;
  const char* last = nullptr;
  for (std::string_view character : unicode::graphemes(text)) {
    if (isWhiteSpaceCharacter(character)) {
      if (begin) out.emplace_back(begin, static_cast<std::size_t>(last - begin));
      begin = nullptr;
      continue;
    }
    if (!begin) begin = character.data();
    last = character.data() + character.size();
  }
  if (begin) out.emplace_back(begin, static_cast<std::size_t>(last - begin));
  return out;
}

}  // namespace

std::vector<Unit> units(std::string_view text) {
  std::vector<Unit> out;
  std::string prefix;  // punctuation-only tokens before the first unit
  for (std::string_view token : tokens(text)) {
    std::string current;
    bool letter = false;
    std::vector<std::string> finished;
    unicode::forEachScalar(token, [&](char32_t scalar, std::string_view bytes) {
      switch (kindOf(scalar)) {
        case ScalarKind::ideograph:
          if (letter) finished.push_back(std::exchange(current, {}));
          current += bytes;
          finished.push_back(std::exchange(current, {}));
          letter = false;
          break;
        case ScalarKind::letter:
          current += bytes;
          letter = true;
          break;
        case ScalarKind::other:
          if (!letter && current.empty() && !finished.empty()) {
            finished.back() += bytes;  // "。" after an ideograph stays with it
          } else {
            current += bytes;
          }
          break;
      }
    });
    if (letter) {
      finished.push_back(std::move(current));
    } else if (!current.empty()) {
      if (!finished.empty()) {
        finished.back() += current;
      } else if (!out.empty()) {
        out.back().text += " " + current;  // "Hello —"
      } else {
        prefix += current + " ";
      }
    }
    for (std::size_t k = 0; k < finished.size(); ++k) {
      if (k == 0) {
        out.push_back({std::exchange(prefix, {}) + finished[0], false});
      } else {
        out.push_back({std::move(finished[k]), true});
      }
    }
  }
  return out;
}

std::string join(std::span<const TimedWord> words) {
  std::string text;
  for (const auto& word : words) {
    if (!text.empty() && !word.joined) text += ' ';
    text += word.text;
  }
  return text;
}

std::optional<int64_t> boundary(std::string_view text) {
  auto chars = unicode::graphemes(text);
  while (!chars.empty() && closers().contains(chars.back())) chars.pop_back();
  if (chars.empty()) return std::nullopt;
  if (sentenceEnders().contains(chars.back())) return 0;
  if (clauseEnders().contains(chars.back())) return 1;
  const std::string_view rest(text.data(),
                              static_cast<std::size_t>(chars.back().data() + chars.back().size() - text.data()));
  if (rest.ends_with('-')) return 1;
  return std::nullopt;
}

std::vector<TimedWord> spreadWords(std::string_view text, double start, double end) {
  const auto found = units(text);
  int64_t total = 0;
  std::vector<int64_t> counts;
  for (const auto& unit : found) total += counts.emplace_back(characterCount(unit.text));
  std::vector<TimedWord> out;
  if (found.empty() || total == 0) return out;
  double t = start;
  for (std::size_t k = 0; k < found.size(); ++k) {
    const double wordEnd = t + (end - start) * static_cast<double>(counts[k]) / static_cast<double>(total);
    out.push_back({found[k].text, t, wordEnd, found[k].joined});
    t = wordEnd;
  }
  return out;
}

}  // namespace CueBuilder

}  // namespace tamsel::engine
