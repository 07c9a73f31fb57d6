#pragma once
// The vocabulary page's add-word keyboard shortcut, as the keyboard tap matches it: app-group
// defaults "vocabulary.addShortcut", a dictionary {"keyCode", "modifiers"} or {"off": true}. The
// page that edits it comes later; the tap reads it on every key press.
#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/defaults/user_defaults.h"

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
};

}  // namespace tamsel::app::capture
