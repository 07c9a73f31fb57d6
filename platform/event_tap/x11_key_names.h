#pragma once
// Key names in the X11 desktop's current keyboard layout: the tap's key code goes to the X key
// that the tap maps it from (x11_keys.h), and that key's symbol in the group now active (XKB) gives
// the text. Control characters (Return, Tab, Escape) count as no text. Every member may be called
// from any thread.
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/event_tap/key_names.h"

namespace tamsel::platform::event_tap {

class X11KeyNames final : public KeyNames {
 public:
  // Opens `display` (empty: $DISPLAY) on a connection of its own.
  static std::expected<std::unique_ptr<X11KeyNames>, std::string> connect(const std::string& display);
  ~X11KeyNames() override;
  std::optional<std::string> text(std::uint16_t keyCode) const override;

 private:
  explicit X11KeyNames(void* display) : display_(display) {}
  void* display_;  // Display*, kept out of this header
  mutable std::mutex lock_;
};

}  // namespace tamsel::platform::event_tap
