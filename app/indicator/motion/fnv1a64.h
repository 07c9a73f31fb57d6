#pragma once
// The standard 64-bit FNV-1a hash of a byte string: the indicator seeds its variation with it.
#include <cstdint>
#include <string_view>

namespace tamsel::app::indicator {

constexpr std::uint64_t fnv1a64(std::string_view bytes) {
  std::uint64_t hash = 0xCBF29CE484222325ull;
  for (const char byte : bytes) {
    hash ^= static_cast<unsigned char>(byte);
    hash *= 0x100000001B3ull;
  }
  return hash;
}

}  // namespace tamsel::app::indicator
