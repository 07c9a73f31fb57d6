#include "engine/tokenizer/token_map.h"

#include <cstdint>

#include <nlohmann/json.hpp>

#include "engine/tokenizer/byte_level_alphabet.h"
#include "engine/tokenizer/tokenizer_json.h"
#include "platform/base/file.h"

namespace tamsel::engine {

std::optional<TokenMap> readTokenMap(const std::filesystem::path& file) {
  if (file.filename() == "tokenizer.json") {
    auto read = readTokenizerJSON(file);
    if (!read) return std::nullopt;
    return std::move(read->vocab);
  }
  const auto text = platform::readFileText(file, platform::file_limits::table);
  if (!text) return std::nullopt;
  const auto vocab = nlohmann::json::parse(*text, nullptr, /*allow_exceptions=*/false);
  if (!vocab.is_object()) return std::nullopt;
  TokenMap map;
  map.reserve(vocab.size());
  for (auto entry = vocab.begin(); entry != vocab.end(); ++entry) {
    if (!entry->is_number_integer()) return std::nullopt;
    if (entry->is_number_unsigned() && entry->get<uint64_t>() > uint64_t(INT32_MAX)) return std::nullopt;
    const auto id = entry->get<int64_t>();
    if (id < INT32_MIN || id > INT32_MAX) return std::nullopt;
    map.emplace(entry.key(), int32_t(id));
  }
  return map;
}

std::vector<uint8_t> tokenTextBytes(std::string_view text) {
  const auto& decode = byteLevelAlphabet().decode;
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i < text.size();) {
    const auto lead = static_cast<uint8_t>(text[i]);
    const int length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    char32_t scalar = length == 1 ? lead : lead & (0x7F >> length);
    for (int k = 1; k < length && i + size_t(k) < text.size(); ++k)
      scalar = (scalar << 6) | (static_cast<uint8_t>(text[i + size_t(k)]) & 0x3F);
    if (auto found = decode.find(scalar); found != decode.end()) bytes.push_back(found->second);
    i += size_t(length);
  }
  return bytes;
}

}  // namespace tamsel::engine
