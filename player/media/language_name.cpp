#include "player/media/language_name.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace tamsel::player {

std::optional<std::string> localeLanguageName(const std::string& code) {
  icu::UnicodeString name;
  icu::Locale(code.c_str()).getDisplayLanguage(icu::Locale::getDefault(), name);
  std::string text;
  name.toUTF8String(text);
  // ICU hands back the code itself when it knows no name.
  if (text.empty() || text == code) return std::nullopt;
  return text;
}

}  // namespace tamsel::player
