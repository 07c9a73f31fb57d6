#include "player/stats/stats_format.h"

#include <clocale>
#include <cstdarg>
#include <locale.h>

#include "platform/base/printf_text.h"

namespace tamsel::player {

std::string cFormat(const char* pattern, ...) {
  // In the C locale whatever the host's, so that a decimal point stays a point.
  static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  const locale_t previous = uselocale(c);
  va_list arguments;
  va_start(arguments, pattern);
  std::string text = platform::vprintfText(pattern, arguments);
  va_end(arguments);
  uselocale(previous);
  return text;
}

std::string joinPresent(const std::vector<std::string>& parts, std::string_view separator) {
  std::string text;
  for (const auto& part : parts) {
    if (part.empty()) continue;
    if (!text.empty()) text += separator;
    text += part;
  }
  return text;
}

}  // namespace tamsel::player
