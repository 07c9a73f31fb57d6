#pragma once
// Qwen3TokenText: the model's token ids back to the bytes they stand for, read from the "vocab.json"
// of a vocabulary folder (piece text in the byte-level alphabet → id). The special tokens (turn and
// audio markers, the text marker, the end tokens) have no entry there, so they are unknown here.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/file_transcription/qwen3_runtime_error.h"
#include "platform/base/file.h"

namespace tamsel::engine::FileTranscription {

// Why a vocabulary could not be read: the file, its JSON, or its content (malformedCheckpoint).
struct Qwen3VocabularyErrorCases {
  struct unreadable {
    static constexpr std::string_view name = "unreadable";
    platform::FileError error;
  };
  struct notJSON {
    static constexpr std::string_view name = "notJSON";
    std::string reason;
  };
  struct malformed {
    static constexpr std::string_view name = "malformed";
    Qwen3RuntimeError error;
  };
};

struct Qwen3VocabularyError
    : Qwen3VocabularyErrorCases,
      platform::OneOf<Qwen3VocabularyErrorCases::unreadable, Qwen3VocabularyErrorCases::notJSON,
                      Qwen3VocabularyErrorCases::malformed> {
  using OneOf::OneOf;
  std::string description() const;
};

struct Qwen3TokenText {
  std::unordered_map<std::int32_t, std::vector<std::uint8_t>> pieces;

  // Reads "vocab.json" in the folder. Every value must be an integer that fits a 32-bit id and every
  // piece must lie in the byte-level alphabet.
  static std::expected<Qwen3TokenText, Qwen3VocabularyError> read(const std::filesystem::path& directory);

  // The bytes of the ids in order; unknownToken for the first id without an entry.
  std::expected<std::vector<std::uint8_t>, Qwen3RuntimeError> bytes(std::span<const std::int32_t> ids) const;
};

}  // namespace tamsel::engine::FileTranscription
