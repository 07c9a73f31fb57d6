// CommitVocab: token classes by user-perceived characters (ICU character breaks).
#include "engine/streaming/commit_vocab.h"

#include <unicode/brkiter.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/base/check.h"

namespace tamsel::engine {
namespace {

constexpr std::array<UChar32, 16> kPunctuation = {0x20,   0x2E,   0x2C,   0x3B,   0x3A,   0x21,   0x3F,   0x22,
                                                  0x27,   0x201D, 0x201C, 0x2019, 0x2018, 0x2026, 0x2D,   0x2014};
constexpr std::array<UChar32, 4> kSentenceEnds = {0x2E, 0x3F, 0x21, 0x2026};

// The characters of a text: each one's code point, or −1 for a character of several code points.
using Characters = std::vector<UChar32>;

class CharacterSplitter {
 public:
  CharacterSplitter() {
    UErrorCode status = U_ZERO_ERROR;
    breaks_.reset(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    TAMSEL_CHECK(U_SUCCESS(status) && breaks_, "CommitVocab: no ICU character break iterator");
  }

  // Each character of `text` as its single code point, or −1 for a character of several.
  Characters split(std::string_view text) {
    const icu::UnicodeString s = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), int32_t(text.size())));
    breaks_->setText(s);
    Characters characters;
    for (int32_t begin = breaks_->first(), end = breaks_->next(); end != icu::BreakIterator::DONE;
         begin = end, end = breaks_->next()) {
      const UChar32 c = s.char32At(begin);
      characters.push_back(begin + U16_LENGTH(c) == end ? c : -1);
    }
    return characters;
  }

 private:
  std::unique_ptr<icu::BreakIterator> breaks_;
};

template <size_t N>
bool among(UChar32 c, const std::array<UChar32, N>& set) {
  return std::ranges::find(set, c) != set.end();
}

std::string surfaceOf(std::string_view text) {
  static constexpr std::string_view marker = "\xC4\xA0";  // U+0120
  std::string s;
  s.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    if (text.substr(i, marker.size()) == marker) {
      s.push_back(' ');
      i += marker.size();
    } else {
      s.push_back(text[i++]);
    }
  }
  return s;
}

std::string_view trimmed(std::string_view s) {
  const size_t first = s.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

}  // namespace

CommitVocab::CommitVocab(const VocabMap& vocabMap) {
  punct.reserve(512);
  wordStart.reserve(vocabMap.size() / 2);
  surface.reserve(vocabMap.size());
  CharacterSplitter splitter;
  for (const auto& [text, id] : vocabMap) {
    std::string s = surfaceOf(text);
    if (!s.empty()) {
      const Characters characters = splitter.split(s);
      if (std::ranges::all_of(characters, [](UChar32 c) { return among(c, kPunctuation); }))
        punct.insert(id);
      else if (!characters.empty() && characters.front() == 0x20)
        wordStart.insert(id);
      if (trimmed(s) == ".") periodOnly.insert(id);
    }
    surface.emplace(id, std::move(s));
  }
}

bool CommitVocab::isSentenceEnd(int32_t token) const {
  if (!punct.contains(token)) return false;
  const auto found = surface.find(token);
  if (found == surface.end()) return false;
  // A punctuation surface is made of one-code-point characters, so its code points are its characters.
  const std::string& text = found->second;
  const icu::UnicodeString s = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), int32_t(text.size())));
  for (int32_t i = 0; i < s.length(); i += U16_LENGTH(s.char32At(i)))
    if (among(s.char32At(i), kSentenceEnds)) return true;
  return false;
}

}  // namespace tamsel::engine
