#pragma once
// The keyboard companion's settings, sent both ways on the keyboard link.
#include <optional>
#include <string>

#include "protocol/wire/fields.h"

namespace tamsel::protocol {

struct KeyboardSettings {
  bool preferMac = false;  // prefer the Mac as the recognising engine
  std::string theme;
  std::optional<bool> fullAccess;

  bool operator==(const KeyboardSettings&) const = default;
  static constexpr auto fields() {
    return std::tuple{field("preferMac", &KeyboardSettings::preferMac), field("theme", &KeyboardSettings::theme),
                      field("fullAccess", &KeyboardSettings::fullAccess)};
  }
};

}  // namespace tamsel::protocol
