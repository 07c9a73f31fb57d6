#pragma once
// Tab-separated lines as the word-pack builder reads them: 0x0A ends a line, 0x09 a field, a carriage
// return stays in the last field, a line with no bytes is skipped, fields are UTF-8 with invalid bytes
// replaced by U+FFFD.
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/base/file.h"

namespace tamsel::swipe::TSV {

// Calls `line` once per non-empty line of the file (mapped, read whole), with its fields.
std::expected<void, platform::FileError> forEachLine(const std::filesystem::path& path,
                                                     const std::function<void(const std::vector<std::string>&)>& line);

}  // namespace tamsel::swipe::TSV
