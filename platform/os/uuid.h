#pragma once
// A 128-bit universally unique identifier (RFC 4122), compared and hashed by its 16 bytes.
// On the wire it is its 36-character hyphenated text with upper-case hexadecimal digits.
#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tamsel::platform {

struct Uuid {
  std::array<std::uint8_t, 16> bytes{};  // in text order: byte 0 is the first two digits

  // Reads the 8-4-4-4-12 hyphenated form; hexadecimal digits of either case; none for anything else.
  static std::optional<Uuid> parse(std::string_view text);
  // A fresh version-4 identifier: 122 random bits from the system's random source.
  static Uuid random();

  // The canonical text: 36 characters, upper-case digits, hyphens after digits 8, 12, 16 and 20.
  std::string uuidString() const;

  // Byte order: the same order as comparing the canonical texts character by character.
  auto operator<=>(const Uuid&) const = default;
  bool operator==(const Uuid&) const = default;
};

}  // namespace tamsel::platform

template <>
struct std::hash<tamsel::platform::Uuid> {
  std::size_t operator()(const tamsel::platform::Uuid& uuid) const noexcept;
};
