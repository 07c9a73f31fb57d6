#include "app/capture/field/field_text.h"

#include <unicode/uchar.h>

#include "ime-model/text/unicode_text.h"

namespace tamsel::app::field {

namespace unicode = ime_model::unicode;

namespace {

bool isFormat(char32_t scalar) { return u_charType(static_cast<UChar32>(scalar)) == U_FORMAT_CHAR; }

void appendUTF8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace

std::string stripNonContent(std::string_view text) {
  auto scalars = unicode::scalars(text);
  bool any = false;
  for (char32_t c : scalars) any = any || isFormat(c);
  if (!any) return std::string(text);
  std::string out;
  out.reserve(text.size());
  for (char32_t c : scalars) {
    if (!isFormat(c)) appendUTF8(out, c);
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
