#include "platform/accessibility/x11_resources.h"

#include <charconv>

namespace tamsel::platform::accessibility {
namespace {

std::string_view trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

}  // namespace

std::optional<double> xftDpi(std::string_view resources) {
  while (!resources.empty()) {
    const auto end = resources.find('\n');
    const std::string_view line = resources.substr(0, end);
    resources = end == std::string_view::npos ? std::string_view{} : resources.substr(end + 1);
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
