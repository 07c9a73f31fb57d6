#include "platform/base/xml_text.h"

namespace tamsel::platform {

std::string xmlEscaped(std::string_view text, XmlEscapeOptions options) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '&') out += "&amp;";
    else if (c == '<') out += "&lt;";
    else if (c == '>') out += "&gt;";
    else if (c == '"' && options.quotes) out += "&quot;";
    else if (c == '\'' && options.apostrophes) out += "&apos;";
    else if (options.replaceControls && byte < 0x20 && c != '\t' && c != '\n' && c != '\r') out += "\xEF\xBF\xBD";
    else out += c;
  }
  return out;
}

}  // namespace tamsel::platform
