#include "ime-model/route/utf16_text.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace tamsel::ime_model::route_text {
namespace {

constexpr UChar32 kReplacement = 0xFFFD;

// Calls `visit(scalar, start, end)` for each scalar and its byte range.
template <class Visit>
void forEachScalar(std::string_view text, Visit&& visit) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  auto length = static_cast<std::int32_t>(text.size());
  std::int32_t i = 0;
  while (i < length) {
    std::int32_t start = i;
    UChar32 scalar;
    U8_NEXT(bytes, i, length, scalar);
    if (!visit(scalar < 0 ? kReplacement : scalar, start, i)) return;
  }
}

}  // namespace

std::int64_t utf16Length(std::string_view text) {
  std::int64_t units = 0;
  forEachScalar(text, [&](UChar32 scalar, std::int32_t, std::int32_t) {
    units += U16_LENGTH(scalar);
    return true;
  });
  return units;
}

std::string utf16Suffix(std::string_view text, std::int64_t offset) {
  std::int64_t units = 0;
  std::string suffix;
  forEachScalar(text, [&](UChar32 scalar, std::int32_t start, std::int32_t end) {
    std::int64_t next = units + U16_LENGTH(scalar);
    if (next <= offset) {
      units = next;
      return true;
    }
    if (units < offset) {
      // The offset falls inside a surrogate pair: only the trailing half remains, which is no scalar.
      suffix = "\xEF\xBF\xBD";
      suffix.append(text.substr(end));
    } else {
      suffix.assign(text.substr(start));
    }
    return false;
  });
  return suffix;
}

bool isBlank(std::string_view text) {
  bool blank = true;
  forEachScalar(text, [&](UChar32 scalar, std::int32_t, std::int32_t) {
    blank = u_isUWhiteSpace(scalar);
    return blank;
  });
  return blank;
}

}  // namespace tamsel::ime_model::route_text
