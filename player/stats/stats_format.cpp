#include "player/stats/stats_format.h"

#include <clocale>
#include <cstdarg>
#include <cstdio>
#include <locale.h>

namespace tamsel::player {

std::string cFormat(const char* pattern, ...) {
  static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  const locale_t previous = uselocale(c);
  va_list arguments;
  va_start(arguments, pattern);
  va_list again;
  va_copy(again, arguments);
  char small[128];
  const int needed = std::vsnprintf(small, sizeof small, pattern, arguments);
  va_end(arguments);
  std::string text;
  if (needed >= 0 && static_cast<std::size_t>(needed) < sizeof small) {
    text.assign(small, static_cast<std::size_t>(needed));
  } else if (needed >= 0) {
    text.resize(static_cast<std::size_t>(needed) + 1);
    std::vsnprintf(text.data(), text.size(), pattern, again);
    text.resize(static_cast<std::size_t>(needed));
  }
  va_end(again);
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
