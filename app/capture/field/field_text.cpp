#include "app/capture/field/field_text.h"

#include <unicode/uchar.h>

#include "ime-model/text/unicode_text.h"
#include "platform/base/utf8.h"

namespace tamsel::app::field {

namespace unicode = ime_model::unicode;

namespace {

bool isFormat(char32_t scalar) { return u_charType(static_cast<UChar32>(scalar)) == U_FORMAT_CHAR; }

}  // namespace

std::string stripNonContent(std::string_view text) {
  auto scalars = unicode::scalars(text);
  bool any = false;
  for (char32_t c : scalars) any = any || isFormat(c);
  if (!any) return std::string(text);
  std::string out;
  out.reserve(text.size());
  for (char32_t c : scalars) {
    if (!isFormat(c)) platform::appendUTF8(out, c);
  }
  return out;
}

std::string utf8OfUnits(std::u16string_view units) { return unicode::toUTF8(units); }

bool isTextRole(std::string_view role) {
  return role == "AXTextArea" || role == "AXTextField" || role == "AXComboBox" || role == "AXSearchField";
}

bool isBlankContent(std::string_view text) {
  for (char32_t c : unicode::scalars(text)) {
    if (!isFormat(c) && !u_isUWhiteSpace(static_cast<UChar32>(c))) return false;
  }
  return true;
}

}  // namespace tamsel::app::field
