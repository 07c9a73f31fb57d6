#pragma once
// The dictation keys both programs share: the four modifier keys that can start a dictation, their
// key codes and device flag bits as the keyboard tap sees them, their names, and the settings that
// choose them (app-group defaults "hotkey.dictationKey" and "hotkey.handsFreeSwitchKey").
#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/defaults/user_defaults.h"

namespace tamsel::common {

// Declared in the order the settings and the key row list them.
enum class DictationKey { rightOption, rightCommand, leftControl, function };

inline constexpr std::array<DictationKey, 4> allDictationKeys = {DictationKey::rightOption, DictationKey::rightCommand,
                                                                 DictationKey::leftControl, DictationKey::function};

// The raw value: the case name ("rightOption"...), as keys are stored and logged.
std::string_view rawValue(DictationKey key);
std::optional<DictationKey> parseDictationKey(std::string_view raw);

// The key code of the key's flags-changed events (61, 54, 59, 63).
std::uint16_t keyCode(DictationKey key);
// The device-dependent flag bit set while the key is down (0x40, 0x10, 0x01, 0x800000).
std::uint64_t deviceMask(DictationKey key);

// The spoken (accessibility) name, from the Linux key table: "AltGr", "Right Super", "Left Ctrl",
// "Fn".
std::string_view name(DictationKey key);
// The keycap text: "AltGr", "right Super", "left Ctrl", "fn".
std::string_view label(DictationKey key);

// An ordered list of distinct dictation keys. It lives in place (at most four keys), so the
// keyboard tap reads it for every event without allocating.
class DictationKeyList {
 public:
  DictationKeyList() = default;
  DictationKeyList(std::initializer_list<DictationKey> keys);
  // Appends the key unless it is already there.
  void add(DictationKey key);
  bool contains(DictationKey key) const;
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const DictationKey* begin() const { return keys_.data(); }
  const DictationKey* end() const { return keys_.data() + size_; }
  DictationKey operator[](std::size_t index) const { return keys_[index]; }
  bool operator==(const DictationKeyList& other) const;

 private:
  std::array<DictationKey, 4> keys_{};
  std::size_t size_ = 0;
};

namespace DictationKeys {

inline constexpr std::string_view chosenKey = "hotkey.dictationKey";
inline constexpr std::string_view handsFreeSwitchKey = "hotkey.handsFreeSwitchKey";

// The keys the user chose, read anew on every call: the raw values stored under
// "hotkey.dictationKey" joined by ",", in order, each key once; pieces that are no raw value are
// skipped. Nothing stored, no suite, or nothing usable gives right Option alone.
DictationKeyList chosen(const platform::UserDefaults* suite);
DictationKeyList chosen();  // the app-group suite

// The hands-free switch key: the raw value under "hotkey.handsFreeSwitchKey" (right Command when
// missing, unreadable or no suite), moved off the chosen keys by switchKey.
DictationKey handsFreeSwitch(const platform::UserDefaults* suite);
DictationKey handsFreeSwitch();

// Stores the keys' raw values joined by "," under "hotkey.dictationKey"; nothing without a suite.
void store(platform::UserDefaults* suite, std::span<const DictationKey> keys);
void store(std::span<const DictationKey> keys);

// `preferring` when it is not among `besides`; else the first of right Command, right Option, left
// Control and fn that is not; `preferring` when all four are. Pure.
DictationKey switchKey(DictationKey preferring, std::span<const DictationKey> besides);
DictationKey switchKey(DictationKey preferring, const DictationKeyList& besides);

// The keys the onboarding's dictation-key step listens for while it waits for the user to hold
// one; none outside that step. Set on the main thread, read by the keyboard tap.
std::optional<DictationKeyList> pickingOverride();
void setPickingOverride(std::optional<DictationKeyList> keys);

// The keys whose presses and releases the keyboard tap reports: the override while it is set,
// else the chosen keys.
DictationKeyList listened(const platform::UserDefaults* suite);
DictationKeyList listened();

}  // namespace DictationKeys

}  // namespace tamsel::common
