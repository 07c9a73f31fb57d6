#pragma once
// UTF-8 to and from ICU's strings, for the settings sources that fold, sort or cut text with ICU.
// Invalid UTF-8 reads as U+FFFD.
#include <string>
#include <string_view>

#include <unicode/unistr.h>

namespace tamsel::app {

icu::UnicodeString unicode(std::string_view text);
std::string utf8(const icu::UnicodeString& text);

}  // namespace tamsel::app
