#include "app/settings/text_fold.h"

#include <algorithm>

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include "app/settings/icu_text.h"
#include "platform/base/check.h"

namespace tamsel::app {
namespace {

const icu::Normalizer2& decomposition(FoldWidth width) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* normalizer =
      width == FoldWidth::ignore ? icu::Normalizer2::getNFKDInstance(status) : icu::Normalizer2::getNFDInstance(status);
  TAMSEL_CHECK(U_SUCCESS(status) && normalizer != nullptr, "ICU's decomposition data is missing");
  return *normalizer;
}

icu::UnicodeString folded(const icu::UnicodeString& source, FoldWidth width) {
  UErrorCode status = U_ZERO_ERROR;
  icu::UnicodeString decomposed = decomposition(width).normalize(source, status);
  if (U_FAILURE(status)) decomposed = source;
  icu::UnicodeString out;
  for (int32_t i = 0; i < decomposed.length();) {
    UChar32 c = decomposed.char32At(i);
    if (u_charType(c) != U_NON_SPACING_MARK) out.append(c);
    i += U16_LENGTH(c);
  }
  out.foldCase(U_FOLD_CASE_DEFAULT);
  return out;
}

}  // namespace

std::string foldText(std::string_view text, FoldWidth width) {
  // ASCII decomposes to itself and has no marks: folding is lower-casing (most settings texts).
  if (std::ranges::all_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    std::string out(text);
    for (char& c : out)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
  }
  return utf8(folded(unicode(text), width));
}

FoldedText FoldedText::of(std::string_view source, FoldWidth width) {
  FoldedText result;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(source.data());
  const auto size = static_cast<int32_t>(source.size());
  for (int32_t at = 0; at < size;) {
    const int32_t start = at;
    UChar32 c;
    U8_NEXT(bytes, at, size, c);
    if (c < 0) c = 0xFFFD;
    std::string piece = utf8(folded(icu::UnicodeString(c), width));
    result.text += piece;
    result.origin.insert(result.origin.end(), piece.size(), static_cast<std::size_t>(start));
  }
  result.origin.push_back(source.size());
  return result;
}

std::pair<std::size_t, std::size_t> FoldedText::sourceRange(std::size_t from, std::size_t length) const {
  return {origin[from], origin[from + length]};
}

std::size_t characterCount(std::string_view text) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto size = static_cast<int32_t>(text.size());
  std::size_t count = 0;
  for (int32_t at = 0; at < size;) {
    UChar32 c;
    U8_NEXT(bytes, at, size, c);
    if (c < 0 || U_GET_GC_MASK(c) & U_GC_M_MASK) {
      if (c < 0) ++count;
      continue;
    }
    ++count;
  }
  return count;
}

}  // namespace tamsel::app
