#include "ime-model/route/undelivered_text.h"

#include <algorithm>

#include <unicode/uchar.h>

#include "ime-model/text/unicode_text.h"

namespace tamsel::ime_model {
namespace {

// Empty once white space and line breaks are trimmed from both ends: scalar by scalar, so that a
// combining mark after a space is content.
bool isBlank(std::string_view text) {
  return std::ranges::all_of(unicode::scalars(text),
                             [](char32_t scalar) { return u_isUWhiteSpace(static_cast<UChar32>(scalar)); });
}

IMEUndeliveredText::Outcome keep(std::string text) {
  if (isBlank(text)) return IMEUndeliveredText::Outcome::nothingToKeep{};
  return IMEUndeliveredText::Outcome::surface{std::move(text)};
}

}  // namespace

IMEUndeliveredText::Outcome IMEUndeliveredText::remainder(std::string_view text, std::int64_t realizedLength) {
  std::u16string units = unicode::toUTF16(text);
  auto cut = static_cast<std::size_t>(std::clamp<std::int64_t>(realizedLength, 0, static_cast<std::int64_t>(units.size())));
  return keep(unicode::toUTF8(std::u16string_view(units).substr(cut)));
}

IMEUndeliveredText::Outcome IMEUndeliveredText::outcome(bool terminalApplied, std::string_view text) {
  if (terminalApplied) return Outcome::delivered{};
  return keep(std::string(text));
}

}  // namespace tamsel::ime_model
