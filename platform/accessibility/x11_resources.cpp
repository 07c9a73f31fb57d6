#include "platform/accessibility/x11_resources.h"

#include <charconv>

#include "platform/accessibility/plain_text.h"

namespace tamsel::platform::accessibility {

std::optional<double> xftDpi(std::string_view resources) {
  while (!resources.empty()) {
    const std::string_view line = takeUntil(resources, '\n');
    const auto colon = line.find(':');
    if (colon == std::string_view::npos || trimmed(line.substr(0, colon)) != "Xft.dpi") continue;
    const std::string_view value = trimmed(line.substr(colon + 1));
    double dpi = 0;
    const auto [rest, error] = std::from_chars(value.data(), value.data() + value.size(), dpi);
    if (error != std::errc{} || rest != value.data() + value.size() || !(dpi >= 1 && dpi <= 10000)) return std::nullopt;
    return dpi;
  }
  return std::nullopt;
}

double resourceScale(std::string_view resources) {
  const auto dpi = xftDpi(resources);
  return dpi ? *dpi / 96 : 1;
}

}  // namespace tamsel::platform::accessibility
