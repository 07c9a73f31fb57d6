#pragma once
// The vocabulary page's add-word keyboard shortcut, as the keyboard tap matches it: app-group
// defaults "vocabulary.addShortcut", a dictionary {"keyCode", "modifiers"} or {"off": true}. The
// settings row records and shows it; the tap reads it on every key press.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/defaults/user_defaults.h"
#include "platform/event_tap/key_names.h"

namespace tamsel::app::capture {

struct VocabularyShortcut {
  std::uint16_t keyCode = 0;
  std::uint64_t modifiers = 0;  // event modifier flags
  bool operator==(const VocabularyShortcut&) const = default;

  static constexpr std::string_view key = "vocabulary.addShortcut";
  // Key code 9 with control, option and command.
  static constexpr VocabularyShortcut standard() { return {9, 0x1C0000}; }

  // Read anew on every call: none when turned off ("off" is true); the stored shortcut when its
  // "keyCode" is an integer in 0-65535 and its "modifiers" one not below 0; else the standard one.
  static std::optional<VocabularyShortcut> current(const platform::UserDefaults* suite);
  // Stores the shortcut, or {"off": true} for none; nothing without a suite.
  static void save(const std::optional<VocabularyShortcut>& shortcut, platform::UserDefaults* suite);

  // The keycap text: "Ctrl", "Alt", "Shift", "Super" (the Linux key table) for the modifiers held,
  // in that order, each followed by "+", then the key's name in the keyboard layout of `names`
  // ("Ctrl+Alt+Super+V" for the standard one on a US layout).
  std::string label(const platform::event_tap::KeyNames& names) const;
  // The modifiers' part of a label, each followed by "+" ("Ctrl+Alt+"); empty for none.
  static std::string modifiersLabel(std::uint64_t modifiers);
  // The key's text in upper case; "#" and the decimal key code when the layout gives it none.
  static std::string keyName(std::uint16_t keyCode, const platform::event_tap::KeyNames& names);
};

}  // namespace tamsel::app::capture
