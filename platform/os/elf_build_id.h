#pragma once
// The GNU build-id note of an ELF executable: the linker's identifier of one build of a program.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace tamsel::platform {

// The build-id bytes of the 64-bit little-endian ELF file at `path` (read from its note segments),
// none when the file is not such an ELF file or carries no build-id.
std::optional<std::vector<std::uint8_t>> elfBuildID(const std::filesystem::path& path);

}  // namespace tamsel::platform
