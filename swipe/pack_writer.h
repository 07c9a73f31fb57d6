#pragma once
// A growing little-endian byte buffer with the pack's 8-byte section alignment.
#include <bit>
#include <cstdint>
#include <cstring>
#include <span>
#include <type_traits>
#include <vector>

namespace tamsel::swipe {

struct PackWriter {
  std::vector<std::uint8_t> bytes;

  // Zero bytes up to the next multiple of 8.
  void align() {
    while (bytes.size() % 8 != 0) bytes.push_back(0);
  }
  // The raw bytes of values (the machine is little-endian, as the format is).
  template <class T>
  requires std::is_trivially_copyable_v<T>
  void append(std::span<const T> values) {
    const std::size_t at = bytes.size();
    bytes.resize(at + values.size_bytes());
    if (!values.empty()) std::memcpy(bytes.data() + at, values.data(), values.size_bytes());
  }
  // Aligns, then appends (the last section).
  template <class T>
  void array(std::span<const T> values) {
    align();
    append(values);
  }
};

static_assert(std::endian::native == std::endian::little, "the pack format is little-endian");

}  // namespace tamsel::swipe
