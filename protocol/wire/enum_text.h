#pragma once
// Enumerations without payload whose case names travel as text. Each one specialises EnumText
// with its wire strings in declaration order; name() and parse<E>() then work for it, and the
// JSON coding writes it as a bare string.
#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace tamsel::protocol {

template <class E>
struct EnumText;  // static constexpr std::string_view typeName; static constexpr std::array names;

template <class E>
concept TextEnum = requires { EnumText<E>::names; EnumText<E>::typeName; };

template <TextEnum E>
constexpr std::string_view name(E value) {
  return EnumText<E>::names[static_cast<std::size_t>(value)];
}

// The case whose wire string is exactly `text` (letter case included), or nothing.
template <TextEnum E>
constexpr std::optional<E> parse(std::string_view text) {
  const auto& names = EnumText<E>::names;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == text) return static_cast<E>(i);
  }
  return std::nullopt;
}

// Every case in declaration order.
template <TextEnum E>
constexpr auto allCases() {
  std::array<E, EnumText<E>::names.size()> cases{};
  for (std::size_t i = 0; i < cases.size(); ++i) cases[i] = static_cast<E>(i);
  return cases;
}

}  // namespace tamsel::protocol
