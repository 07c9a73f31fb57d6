#include "engine/vocabulary/word_key.h"

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include "platform/base/check.h"

namespace tamsel::engine::vocabulary {
namespace {

const icu::Normalizer2& nfc() {
  static const icu::Normalizer2* normalizer = [] {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* made = icu::Normalizer2::getNFCInstance(status);
    TAMSEL_CHECK(U_SUCCESS(status) && made, "vocabulary: no ICU NFC normaliser");
    return made;
  }();
  return *normalizer;
}

icu::UnicodeString unicode(std::string_view text) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::string composedUTF8(const icu::UnicodeString& text) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::UnicodeString normalised = nfc().normalize(text, status);
  std::string out;
  (U_SUCCESS(status) ? normalised : text).toUTF8String(out);
  return out;
}

bool isASCII(std::string_view text) {
  for (unsigned char c : text) {
    if (c >= 0x80) return false;
  }
  return true;
}

}  // namespace

std::string wordKey(std::string_view spelling) {
  // Most words are ASCII: lower-case them without a round trip through UTF-16.
  if (isASCII(spelling)) {
    std::string key(spelling);
    for (char& c : key) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return key;
  }
  icu::UnicodeString text = unicode(spelling);
  text.toLower(icu::Locale::getRoot());
  return composedUTF8(text);
}

std::string lowercased(std::string_view spelling) {
  if (isASCII(spelling)) return wordKey(spelling);
  icu::UnicodeString text = unicode(spelling);
  text.toLower(icu::Locale::getRoot());
  std::string out;
  text.toUTF8String(out);
  return out;
}

std::string composed(std::string_view text) {
  if (isASCII(text)) return std::string(text);
  return composedUTF8(unicode(text));
}

bool canonicallyEqual(std::string_view a, std::string_view b) { return a == b || composed(a) == composed(b); }

}  // namespace tamsel::engine::vocabulary
