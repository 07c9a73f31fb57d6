#include "engine/file_transcription/qwen3_token_text.h"

#include <limits>
#include <nlohmann/json.hpp>
#include <type_traits>

#include "engine/tokenizer/byte_level_alphabet.h"

namespace tamsel::engine::FileTranscription {
namespace {

Qwen3VocabularyError malformed(std::string reason) {
  return Qwen3VocabularyError::malformed{Qwen3RuntimeError::malformedCheckpoint{std::move(reason)}};
}

}  // namespace

std::string Qwen3VocabularyError::description() const {
  return visit([](const auto& error) -> std::string {
    using Case = std::remove_cvref_t<decltype(error)>;
    if constexpr (std::is_same_v<Case, unreadable>) {
      return error.error.description();
    } else if constexpr (std::is_same_v<Case, notJSON>) {
      return "vocab.json is not JSON: " + error.reason;
    } else {
      return error.error.description();
    }
  });
}

std::expected<Qwen3TokenText, Qwen3VocabularyError> Qwen3TokenText::read(const std::filesystem::path& directory) {
  const auto text = platform::readFileText(directory / "vocab.json", platform::file_limits::table);
  if (!text) return std::unexpected(Qwen3VocabularyError::unreadable{text.error()});
  nlohmann::json vocab;
  try {
    vocab = nlohmann::json::parse(*text);
  } catch (const nlohmann::json::exception& error) {
    return std::unexpected(Qwen3VocabularyError::notJSON{error.what()});
  }
  constexpr auto notAMap = "vocab.json is not a string → id map";
  if (!vocab.is_object()) return std::unexpected(malformed(notAMap));
  Qwen3TokenText table;
  table.pieces.reserve(vocab.size());
  for (auto entry = vocab.begin(); entry != vocab.end(); ++entry) {
    // An id outside 32 bits could only be stored wrapped, so the file is refused.
    if (!entry->is_number_integer()) return std::unexpected(malformed(notAMap));
    if (entry->is_number_unsigned() ? entry->get<std::uint64_t>() > std::uint64_t(std::numeric_limits<std::int32_t>::max())
                                    : entry->get<std::int64_t>() < std::numeric_limits<std::int32_t>::min())
      return std::unexpected(malformed(notAMap));
    const auto piece = byteLevelBytes(entry.key());
    if (!piece)
      return std::unexpected(malformed("vocab.json piece " + nlohmann::json(entry.key()).dump() +
                                       " is outside the byte-level alphabet"));
    table.pieces[entry->get<std::int32_t>()] = std::vector<std::uint8_t>(piece->begin(), piece->end());
  }
  return table;
}

std::expected<std::vector<std::uint8_t>, Qwen3RuntimeError> Qwen3TokenText::bytes(
    std::span<const std::int32_t> ids) const {
  std::vector<std::uint8_t> out;
  for (const std::int32_t id : ids) {
    const auto piece = pieces.find(id);
    if (piece == pieces.end()) return std::unexpected(Qwen3RuntimeError::unknownToken{id});
    out.insert(out.end(), piece->second.begin(), piece->second.end());
  }
  return out;
}

}  // namespace tamsel::engine::FileTranscription
