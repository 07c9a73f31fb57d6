#pragma once
// Binary property lists ("bplist00") of the defaults kinds, through libplist. The player's cloud
// entries are written in this form and come from the user's other machines, so reading refuses
// anything outside the kinds, a nesting deeper than kMaxDepth and input above kMaxBytes.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "platform/defaults/defaults_value.h"

namespace tamsel::player {

inline constexpr std::size_t kPropertyListMaxBytes = 1024 * 1024;
inline constexpr int kPropertyListMaxDepth = 32;

// Nothing for a value a property list cannot hold: a negative integer, a non-finite number, a
// string or key that is not UTF-8, a date outside the format's 32-bit seconds.
std::optional<platform::DefaultsData> writeBinaryPropertyList(const platform::DefaultsValue& value);
// Nothing unless the bytes are a binary property list of those kinds within the bounds above.
std::optional<platform::DefaultsValue> readBinaryPropertyList(std::span<const std::uint8_t> bytes);

}  // namespace tamsel::player
