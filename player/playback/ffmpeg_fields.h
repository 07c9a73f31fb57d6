#pragma once
// FFmpeg's demuxers copy some enumerated fields from the file unchecked (a colour primaries value of
// 138 reaches AVCodecParameters), and loading a value outside its enumeration as that type is
// undefined. These read such a field as the int it is stored as and give the enumerator only when the
// value lies in [0, end).
#include <cstring>
#include <optional>
#include <type_traits>

namespace tamsel::player {

template <typename Enum>
  requires std::is_enum_v<Enum>
std::optional<Enum> checkedField(const Enum& field, int end) {
  static_assert(sizeof(Enum) == sizeof(int));
  int value = 0;
  std::memcpy(&value, &field, sizeof value);
  if (value < 0 || value >= end) return std::nullopt;
  return static_cast<Enum>(value);
}

// An int field that holds an enumerator (AVCodecParameters::format).
template <typename Enum>
  requires std::is_enum_v<Enum>
std::optional<Enum> checkedField(int value, int end) {
  if (value < 0 || value >= end) return std::nullopt;
  return static_cast<Enum>(value);
}

}  // namespace tamsel::player
