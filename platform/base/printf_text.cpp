#include "platform/base/printf_text.h"

#include <algorithm>
#include <cstdio>

namespace tamsel::platform {

std::string vprintfText(const char* pattern, va_list args) {
  va_list again;
  va_copy(again, args);
  const int n = std::vsnprintf(nullptr, 0, pattern, args);
  std::string text(static_cast<size_t>(std::max(n, 0)) + 1, '\0');
  std::vsnprintf(text.data(), text.size(), pattern, again);
  va_end(again);
  text.pop_back();
  return text;
}

std::string printfText(const char* pattern, ...) {
  va_list args;
  va_start(args, pattern);
  std::string text = vprintfText(pattern, args);
  va_end(args);
  return text;
}

}  // namespace tamsel::platform
