#pragma once
// The one checked reader of a safetensors file's header: the 8-byte little-endian length n, then n
// bytes of a JSON object, then the data area. The file is outside input: the length is checked
// against the file and a limit before anything is parsed. mx, model packs and the punctuation model
// read their tensors from what this returns, each with its own error texts.
#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include <nlohmann/json.hpp>

namespace tamsel::platform {

struct SafetensorsHeaderError {
  enum class Kind {
    tooShort,   // fewer than 8 bytes
    badLength,  // n is 0, reaches the limit, or runs past the file
    notJSON,    // the n bytes are not JSON (detail: the parser's message)
    notObject,  // the JSON is not an object
  };
  Kind kind;
  std::uint64_t headerLength = 0;
  std::string detail;
  std::string description() const;
};

struct SafetensorsHeader {
  nlohmann::json object;                // tensor entries by name, and "__metadata__" when present
  std::span<const std::uint8_t> data;   // the data area: the bytes after the header
};

// Headers of this many bytes or more are refused (a bound on what one parse allocates).
inline constexpr std::uint64_t safetensorsHeaderLimit = 100'000'000;

// Parses the header at the start of `file` (the header and data area, or at least the first 8 + n bytes).
// A reader with a bound of its own (mods' adapters allow up to 100 MiB) passes it as `limit`.
std::expected<SafetensorsHeader, SafetensorsHeaderError> parseSafetensorsHeader(
    std::span<const std::uint8_t> file, std::uint64_t limit = safetensorsHeaderLimit);

// The length prefix of a safetensors file, from its first 8 bytes.
std::uint64_t safetensorsHeaderLength(std::span<const std::uint8_t, 8> prefix);

}  // namespace tamsel::platform
