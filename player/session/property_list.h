#pragma once
// Binary property lists ("bplist00") through libplist: the player's cloud entries, a dictionary of
// "value", "modified" and "deleted". They come from the user's other machines, so reading takes
// only those fields, of the kinds the player stores (truth values, integers, numbers, texts, data
// and lists of them), nested at most kPropertyListMaxDepth deep, from at most kPropertyListMaxBytes.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "platform/defaults/defaults_value.h"

namespace tamsel::player {

inline constexpr std::size_t kPropertyListMaxBytes = 1024 * 1024;
inline constexpr int kPropertyListMaxDepth = 32;

// Nothing for a value a property list cannot hold: a negative integer, a non-finite number, a
// string or key that is not UTF-8 or holds a NUL, a date (libplist's own round to whole microseconds).
std::optional<platform::DefaultsData> writeBinaryPropertyList(const platform::DefaultsValue& value);
inline constexpr const char* kPropertyListEntryFields[] = {"value", "modified", "deleted"};

// Nothing unless the bytes are a binary property list of a dictionary whose entry fields (those
// present; other keys are passed over) are of those kinds within the bounds above.
std::optional<platform::DefaultsDictionary> readPropertyListEntry(std::span<const std::uint8_t> bytes);

}  // namespace tamsel::player
