#pragma once
// Whole-file reads for the engine's inputs (WAV files, vocabulary files).
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace tamsel::engine {

struct FileReadError {
  std::filesystem::path path;
  std::error_code code;
  std::string description() const { return "read " + path.string() + ": " + code.message(); }
};

// Reads every byte of a regular file (a folder or a read failure is an error).
std::expected<std::vector<std::uint8_t>, FileReadError> readFileBytes(const std::filesystem::path& path);

}  // namespace tamsel::engine
