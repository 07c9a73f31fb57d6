#pragma once
// The token map "vocab.json" of a Qwen3 vocabulary folder: token strings (byte-level alphabet) to ids.
// The streaming service and the offline recogniser both read it, and both turn its strings back into
// the bytes each token stands for.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tamsel::engine {

using TokenMap = std::unordered_map<std::string, int32_t>;  // token text (byte-level alphabet) → id

// The map of a "vocab.json" file; nothing when the file cannot be read, is not JSON, or is not an object
// whose every value is an integer that fits a 32-bit id. A file named "tokenizer.json" is read as one
// (its model's vocab, tokenizer_json.h).
std::optional<TokenMap> readTokenMap(const std::filesystem::path& file);

// One token string's scalars through the inverse byte-level alphabet; scalars outside it give nothing.
std::vector<uint8_t> tokenTextBytes(std::string_view text);

}  // namespace tamsel::engine
