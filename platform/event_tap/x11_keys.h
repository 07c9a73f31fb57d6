#pragma once
// The key names of X11 (keysyms) beside the key codes and flag bits of the tap's events. The
// dictation keys map to Alt_R (right Option), Super_R (right Command) and Control_L (left Control);
// fn has no X11 key, so key code 63 maps to none. Where a layout puts AltGr (ISO_Level3_Shift) on the
// right Alt key, that key is right Option: swallowing it takes AltGr from that layout.
#include <cstdint>
#include <optional>

namespace tamsel::platform::event_tap::x11 {

using KeySym = unsigned long;  // X11's KeySym

// A key code for a key the table does not name; it matches no key a caller asks for.
inline constexpr std::uint16_t unknownKeyCode = 0xFFFF;

// The tap's key code of a keysym (unknownKeyCode for a key without one).
std::uint16_t keyCodeOfKeySym(KeySym keysym);
// The keysyms of a key code, the preferred one first; none for fn and unknown codes.
struct KeySyms {
  KeySym first = 0;
  KeySym second = 0;  // another keysym of the same key, 0 for none
};
std::optional<KeySyms> keySymsOfKeyCode(std::uint16_t keyCode);

// The flag bits a modifier key holds while it is down (its modifier and device bits); 0 for a key that
// is no modifier.
std::uint64_t modifierFlagsOfKeySym(KeySym keysym);

}  // namespace tamsel::platform::event_tap::x11
