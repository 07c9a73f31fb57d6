#include "platform/http/http_response.h"

#include <algorithm>
#include <cctype>

namespace tamsel::platform {

std::optional<std::string_view> HttpResponseHead::header(std::string_view name) const {
  auto sameName = [name](const auto& entry) {
    return std::ranges::equal(entry.first, name, [](unsigned char a, unsigned char b) {
      return std::tolower(a) == std::tolower(b);
    });
  };
  auto found = std::ranges::find_if(headers, sameName);
  if (found == headers.end()) return std::nullopt;
  return std::string_view(found->second);
}

}  // namespace tamsel::platform
