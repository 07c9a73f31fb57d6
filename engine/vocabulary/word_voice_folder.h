#pragma once
// The folder of one word's voice takes inside the voice root: "words/" and the first 8 bytes of the
// SHA-256 of the lower-cased spelling in hexadecimal, so spellings that differ only in case share it.
#include <filesystem>
#include <string_view>

namespace tamsel::engine::vocabulary {

std::filesystem::path wordVoiceFolder(const std::filesystem::path& voiceRoot, std::string_view spelling);

}  // namespace tamsel::engine::vocabulary
