#pragma once
// The printed text of a key, named by the tap's key code, in a keyboard layout: what a keycap shows
// for a shortcut. The simulated desktop (and any program without a display) names keys through
// the fixed US layout; the X11 desktop through its current layout (x11_key_names.h).
#include <cstdint>
#include <optional>
#include <string>

namespace tamsel::platform::event_tap {

class KeyNames {
 public:
  virtual ~KeyNames() = default;
  // The text the key types with no modifier held; none when the layout gives it no text.
  virtual std::optional<std::string> text(std::uint16_t keyCode) const = 0;
};

// The US layout's printable keys (letters, digits, punctuation, the space bar).
class USKeyNames final : public KeyNames {
 public:
  std::optional<std::string> text(std::uint16_t keyCode) const override;
};

}  // namespace tamsel::platform::event_tap
