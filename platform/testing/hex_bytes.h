#pragma once
// Test support: bytes from lower- or upper-case hexadecimal text (as reference scripts print them),
// and a text's own bytes.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tamsel::platform::testing {

inline std::vector<std::uint8_t> hexBytes(std::string_view hex) {
  std::vector<std::uint8_t> bytes;
  bytes.reserve(hex.size() / 2);
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return bytes;
}

inline std::vector<std::uint8_t> bytesOf(std::string_view text) { return {text.begin(), text.end()}; }

}  // namespace tamsel::platform::testing
