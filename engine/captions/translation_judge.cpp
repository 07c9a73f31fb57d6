#include "engine/captions/translation_judge.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <vector>

#include "engine/captions/unicode_text.h"

namespace tamsel::engine::TranslationJudge {

namespace {

bool isLetter(char32_t c) {
  return u_isUAlphabetic(static_cast<UChar32>(c)) ||
         u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

std::u32string scalars(std::string_view text) {
  std::u32string out;
  unicode::forEachScalar(text, [&](char32_t c, std::string_view) { out.push_back(c); });
  return out;
}

std::u32string letterScalars(std::string_view text) {
  std::u32string out;
  for (char32_t c : scalars(lowered(text)))
    if (isLetter(c)) out.push_back(c);
  return out;
}

// Letter trigrams as a set; one short string for one or two letters; none without letters.
std::set<std::u32string> grams(const std::u32string& letters) {
  if (letters.empty()) return {};
  if (letters.size() < 3) return {letters};
  std::set<std::u32string> out;
  for (size_t i = 0; i + 3 <= letters.size(); ++i) out.insert(letters.substr(i, 3));
  return out;
}

double dice(const std::set<std::u32string>& a, const std::set<std::u32string>& b) {
  if (a.empty() && b.empty()) return 1;
  size_t shared = 0;
  for (const auto& gram : a) shared += b.contains(gram);
  return 2.0 * static_cast<double>(shared) / static_cast<double>(a.size() + b.size());
}

const std::set<std::string> noWords;

}  // namespace

const std::map<std::string, std::set<std::string>, std::less<>>& functionWords() {
  static const std::map<std::string, std::set<std::string>, std::less<>> table{
      {"English", {"the", "of",   "and",  "to",  "in",    "is",   "that", "it",  "was", "for", "on",
                   "are", "with", "as",   "be",  "this",  "by",   "not",  "but", "he",  "she", "they",
                   "we",  "you",  "have", "has", "which", "from", "at",   "his", "her"}},
      {"French", {"le",   "la",  "les",  "de",   "des",  "du",   "et",   "un",  "une",  "est",
                  "que",  "qui", "dans", "pour", "pas",  "sur",  "au",   "aux", "ce",   "il",
                  "elle", "ils", "nous", "vous", "avec", "sont", "mais", "ou",  "leur", "cette"}},
      {"German",
       {"der", "die", "das", "und", "ist", "nicht", "ein",  "eine", "zu",   "mit", "den", "von", "sich", "des", "auf",
        "für", "im",  "dem", "es",  "sie", "wir",   "auch", "sind", "wird", "aus", "ich", "bei", "nach", "oder"}},
      {"Spanish", {"el", "la",  "los", "las", "de", "que", "y",   "en",   "un",   "una", "es",  "por",  "con",  "para",
                   "se", "del", "al",  "no",  "lo", "su",  "más", "como", "pero", "fue", "sus", "este", "esta", "son"}},
      {"Polish",
       {"i",   "w",   "z",    "na",  "się", "nie",   "to",  "że",   "jest",  "do",    "jak",   "po",  "od",  "za",  "o",
        "ale", "czy", "jego", "ich", "są",  "przez", "tak", "oraz", "który", "która", "które", "jej", "był", "była"}},
      {"Italian", {"il",  "lo", "la",  "gli", "le",    "di",   "e",  "che", "un",   "una", "è",    "per",
                   "non", "in", "con", "del", "della", "sono", "si", "ma",  "come", "nel", "alla", "anche"}},
      {"Portuguese", {"o",  "a",   "os",   "as",  "de", "do", "da",  "que",  "e",  "um",  "uma", "é",
                      "em", "não", "para", "com", "no", "na", "por", "mais", "se", "dos", "das", "foi"}},
      {"Dutch", {"de",  "het",  "een",  "en",  "van", "is",  "dat", "niet", "op",    "te",  "in",
                 "met", "zijn", "voor", "die", "er",  "ook", "aan", "maar", "wordt", "was", "bij"}},
  };
  return table;
}

std::string lowered(std::string_view text) {
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())))
      .toLower(icu::Locale::getRoot())
      .toUTF8String(out);
  return out;
}

std::string letters(std::string_view text) {
  std::string out;
  unicode::forEachScalar(text, [&](char32_t c, std::string_view bytes) {
    if (isLetter(c)) out += bytes;
  });
  return out;
}

int64_t letterCount(std::string_view text) { return static_cast<int64_t>(letterScalars(text).size()); }

int64_t languageScore(std::string_view text, const CaptionLanguage& target,
                      const std::optional<CaptionLanguage>& source) {
  const auto wordsOf = [](const std::optional<CaptionLanguage>& language) -> const std::set<std::string>& {
    if (!language) return noWords;
    const auto found = functionWords().find(language->name);
    return found == functionWords().end() ? noWords : found->second;
  };
  const std::set<std::string>& targetWords = wordsOf(target);
  const std::set<std::string>& sourceWords = wordsOf(source);
  int64_t score = 0;
  std::string word;
  const auto close = [&] {
    if (word.empty()) return;
    const bool inTarget = targetWords.contains(word), inSource = sourceWords.contains(word);
    score += inTarget && !inSource ? 1 : (inSource && !inTarget ? -1 : 0);
    word.clear();
  };
  unicode::forEachScalar(lowered(text), [&](char32_t c, std::string_view bytes) {
    if (u_isUAlphabetic(static_cast<UChar32>(c)))
      word += bytes;
    else
      close();
  });
  close();
  return score;
}

double foreignScript(std::string_view text, const CaptionLanguage& target) {
  static const std::array<std::string_view, 11> exempt{"Chinese", "Cantonese", "Japanese",  "Russian",
                                                       "Greek",   "Arabic",    "Persian",   "Hindi",
                                                       "Thai",    "Korean",    "Macedonian"};
  if (text.empty() || std::find(exempt.begin(), exempt.end(), target.name) != exempt.end()) return 0;
  int64_t alphabetic = 0, foreign = 0;
  for (char32_t c : scalars(text)) {
    if (!u_isUAlphabetic(static_cast<UChar32>(c))) continue;
    ++alphabetic;
    foreign += c > 0x24F && !(c >= 0x1E00 && c <= 0x1EFF);
  }
  return alphabetic == 0 ? 0 : static_cast<double>(foreign) / static_cast<double>(alphabetic);
}

double similarity(std::string_view a, std::string_view b) {
  return dice(grams(letterScalars(a)), grams(letterScalars(b)));
}

std::string stripDelimiters(std::string_view text) {
  constexpr std::string_view spaces = " \t", white = " \t\n\r\v\f";
  std::string_view rest = unicode::trimmed(text, white);
  if (rest.starts_with("<<")) {
    rest = unicode::trimmed(rest.substr(2), spaces);
    if (rest.ends_with(">>."))
      rest.remove_suffix(3);
    else if (rest.ends_with(">>"))
      rest.remove_suffix(2);
    rest = unicode::trimmed(rest, spaces);
  }
  return std::string(rest);
}

bool echoes(std::string_view text, std::string_view source) {
  const std::u32string a = letterScalars(text), b = letterScalars(source);
  if (a.empty()) return false;
  if (b.starts_with(a)) return true;
  return dice(grams(a), grams(b.substr(0, a.size() + 4))) >= 0.5;
}

}  // namespace tamsel::engine::TranslationJudge
