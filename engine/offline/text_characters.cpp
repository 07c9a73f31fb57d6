#include "engine/offline/text_characters.h"

#include <memory>

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "platform/base/check.h"

namespace tamsel::engine {

std::vector<TextCharacter> textCharacters(std::string_view utf8) {
  const icu::UnicodeString text = icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), int32_t(utf8.size())));
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> clusters(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  TAMSEL_CHECK(U_SUCCESS(status), "ICU's character break iterator is available");
  clusters->setText(text);
  std::vector<TextCharacter> out;
  for (int32_t begin = clusters->first(), end = clusters->next(); end != icu::BreakIterator::DONE;
       begin = end, end = clusters->next()) {
    TextCharacter character;
    const icu::UnicodeString piece = text.tempSubStringBetween(begin, end);
    piece.toUTF8String(character.text);
    for (int32_t i = 0; i < piece.length(); i = piece.moveIndex32(i, 1)) character.scalars.push_back(char32_t(piece.char32At(i)));
    character.utf16Length = end - begin;
    out.push_back(std::move(character));
  }
  return out;
}

bool isKeptScalar(char32_t scalar) {
  if (scalar == U'\'') return true;
  switch (u_charType(UChar32(scalar))) {
    case U_UPPERCASE_LETTER:
    case U_LOWERCASE_LETTER:
    case U_TITLECASE_LETTER:
    case U_MODIFIER_LETTER:
    case U_OTHER_LETTER:
    case U_DECIMAL_DIGIT_NUMBER:
    case U_LETTER_NUMBER:
    case U_OTHER_NUMBER:
      return true;
    default:
      return false;
  }
}

bool isHanScalar(char32_t c) {
  return (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFAFF) ||
         (c >= 0x20000 && c <= 0x2A6DF) || (c >= 0x2A700 && c <= 0x2B73F) || (c >= 0x2B740 && c <= 0x2CEAF);
}

}  // namespace tamsel::engine
