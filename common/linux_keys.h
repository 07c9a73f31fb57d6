#pragma once
// The modifier keys as a Linux keyboard and desktop name them: the one table that every keycap,
// shortcut label and spoken key name draws from. The keys the original layout calls Command,
// Option, Control and Shift are Super, Alt (the right one AltGr on most layouts), Ctrl and Shift.
#include <string_view>

namespace tamsel::common::LinuxKeys {

// The legends printed on the keys.
inline constexpr std::string_view super = "Super";
inline constexpr std::string_view alt = "Alt";
inline constexpr std::string_view altGr = "AltGr";
inline constexpr std::string_view ctrl = "Ctrl";
inline constexpr std::string_view shift = "Shift";
inline constexpr std::string_view escape = "Esc";
// Between the keys of a shortcut, as desktops write them: "Ctrl+Alt+K".
inline constexpr std::string_view plus = "+";

// The dictation keys' keycap texts and spoken names, side first where both sides have the key.
inline constexpr std::string_view rightSuperCap = "right Super";
inline constexpr std::string_view rightSuperName = "Right Super";
inline constexpr std::string_view leftCtrlCap = "left Ctrl";
inline constexpr std::string_view leftCtrlName = "Left Ctrl";
// A laptop's Fn key, spoken by its legend (no globe: that is another platform's key).
inline constexpr std::string_view fnName = "Fn";

}  // namespace tamsel::common::LinuxKeys
