#include "common/redact.h"

#include <memory>

#include <unicode/brkiter.h>
#include <unicode/utext.h>

#include "common/tamsel_identity.h"

namespace tamsel::common {

std::size_t characterCount(std::string_view text) {
  if (text.empty()) return 0;
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> characters(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  UText* utf8 = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
  if (U_FAILURE(status) || !characters) {
    utext_close(utf8);
    return text.size();
  }
  characters->setText(utf8, status);
  std::size_t count = 0;
  while (characters->next() != icu::BreakIterator::DONE) ++count;
  utext_close(utf8);
  return count;
}

std::string redact(std::string_view text, bool keepText) {
  if (keepText) return std::string(text);
  return "\u27E8redacted " + std::to_string(characterCount(text)) + " chars\u27E9";
}

std::string redact(std::string_view text) { return redact(text, TamselIdentity::isCanary()); }

}  // namespace tamsel::common
