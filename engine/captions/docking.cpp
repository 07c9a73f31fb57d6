#include "engine/captions/docking.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <utility>

#include "engine/captions/translation_judge.h"
#include "engine/captions/unicode_text.h"

namespace tamsel::engine::Docking {

std::vector<std::string_view> whitespaceWords(std::string_view text) {
  std::vector<std::string_view> words;
  size_t start = std::string_view::npos, at = 0;
  unicode::forEachScalar(text, [&](char32_t c, std::string_view bytes) {
    if (u_isUWhiteSpace(static_cast<UChar32>(c))) {
      if (start != std::string_view::npos) words.push_back(text.substr(start, at - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = at;
    }
    at += bytes.size();
  });
  if (start != std::string_view::npos) words.push_back(text.substr(start));
  return words;
}

bool endsSentence(std::string_view word) {
  for (std::string_view end : {".", "?", "!", "\u2026"})
    if (word.ends_with(end)) return true;
  return false;
}

const std::set<std::string>& functionWordsOf(std::string_view languageName) {
  static const std::set<std::string> none;
  const auto found = TranslationJudge::functionWords().find(languageName);
  return found == TranslationJudge::functionWords().end() ? none : found->second;
}

std::vector<Word> words(std::string_view text, const std::set<std::string>& functionWords, bool firstWordCut) {
  std::vector<std::string_view> pieces = whitespaceWords(text);
  if (firstWordCut && !pieces.empty()) pieces.erase(pieces.begin());
  std::vector<Word> out;
  bool sentenceStart = true;
  for (std::string_view word : pieces) {
    std::string cleaned;
    std::optional<char32_t> first;
    unicode::forEachScalar(word, [&](char32_t c, std::string_view bytes) {
      if (c == U'\'' || u_isalpha(static_cast<UChar32>(c)) ||
          u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_NUMERIC_TYPE) != U_NT_NONE) {
        if (!first) first = c;
        cleaned += bytes;
      }
    });
    const bool atSentenceStart = std::exchange(sentenceStart, endsSentence(word));  // for skipped words too
    if (cleaned.empty() || functionWords.contains(TranslationJudge::lowered(cleaned)) ||
        (!atSentenceStart && u_isupper(static_cast<UChar32>(*first))))
      continue;
    out.push_back({word, std::move(cleaned)});
  }
  return out;
}

std::string capitalised(std::string_view word) {
  std::string out;
  bool first = true;
  unicode::forEachScalar(TranslationJudge::lowered(word), [&](char32_t c, std::string_view bytes) {
    if (!std::exchange(first, false)) {
      out += bytes;
      return;
    }
    char buffer[4];
    int32_t length = 0;
    UBool error = false;
    U8_APPEND(buffer, length, 4, u_toupper(static_cast<UChar32>(c)), error);
    if (!error) out.append(buffer, static_cast<size_t>(length));
  });
  return out;
}

std::vector<int32_t> letterTokens(const std::vector<std::string>& variants, const Encode& encode,
                                  const Decode& decode) {
  std::vector<int32_t> ids;
  for (const std::string& variant : variants)
    for (const std::string& form : {variant, " " + variant})
      if (auto encoded = encode(form))
        for (int32_t id : *encoded)
          if (TranslationJudge::letterCount(decode(id)) > 0 && std::find(ids.begin(), ids.end(), id) == ids.end())
            ids.push_back(id);
  return ids;
}

}  // namespace tamsel::engine::Docking
