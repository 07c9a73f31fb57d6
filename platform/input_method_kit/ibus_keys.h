#pragma once
// An IBus key event as the input controllers see key events: the physical key as the virtual key
// code of the same key on an ANSI keyboard, the four modifiers as event flags, the text it types.
#include <cstdint>

#include "platform/input_method_kit/imk_text_input.h"

namespace tamsel::platform::input_method_kit {

// `keycode` is the evdev code IBus hands engines (the X keycode less 8); `state` IBus's modifier
// mask. Keys without an ANSI counterpart get key code 0xFFFF.
KeyEvent keyEventOfIBus(std::uint32_t keyval, std::uint32_t keycode, std::uint32_t state);

inline constexpr std::uint16_t unknownKeyCode = 0xFFFF;

}  // namespace tamsel::platform::input_method_kit
