#include "platform/event_tap/key_names.h"

#include <string_view>

namespace tamsel::platform::event_tap {

namespace {

// Indexed by key code 0-50; '\0' where the key types no printable text (10 is the ISO key the US
// layout lacks, 36 Return, 48 Tab).
constexpr char usKeys[] = "asdfhgzxcv\0bqweryt123465=97-80]ou[ip\0lj'k;\\,/nm.\0 `";
static_assert(sizeof usKeys - 1 == 51);

}  // namespace

std::optional<std::string> USKeyNames::text(std::uint16_t keyCode) const {
  constexpr std::string_view keys(usKeys, sizeof usKeys - 1);
  if (keyCode >= keys.size() || keys[keyCode] == '\0') return std::nullopt;
  return std::string(1, keys[keyCode]);
}

}  // namespace tamsel::platform::event_tap
