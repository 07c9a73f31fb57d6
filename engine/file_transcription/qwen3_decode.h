#pragma once
// The token side of one window's greedy decode after the prompt bridge: the language header, the text
// marker with the forced prefix, the text tokens and their budgets, and the result built from them.
// The model is reached only through `Feed`, so the phases can be driven by a script.
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/file_transcription/qwen3_runtime_error.h"
#include "engine/file_transcription/qwen3_token_text.h"

namespace tamsel::engine::FileTranscription {

struct Qwen3TranscriptionResult {
  std::string text;                   // the new tokens' text, trimmed
  std::vector<std::int32_t> tokens;   // the new text tokens (no prefix, header, marker or end token)
  std::optional<std::string> language;  // as the header wrote it ("English"); absent when none
  bool operator==(const Qwen3TranscriptionResult&) const = default;
};

namespace Qwen3Decode {

inline constexpr std::int32_t textMarker = 151704;
inline constexpr std::int32_t endOfText = 151643, turnEnd = 151645;
inline constexpr std::int64_t headerLimit = 8;
inline constexpr std::int64_t textLimit = 512;                      // the 512th text token is refused
inline constexpr std::int64_t textBudget = textLimit + headerLimit;  // text slots beyond the prefix

// Feeds the ids in one decode step and returns the predicted next token.
using Feed = std::function<std::int32_t(std::span<const std::int32_t>)>;

struct Tokens {
  std::vector<std::int32_t> header;
  std::vector<std::int32_t> text;
};

// From the bridge's prediction `first`: the header phase, then the text phase, feeding every token
// (the marker with the whole prefix in one step). `betweenTokens`, when set, runs before each text token
// is fed. Fails with decodeBudgetExhausted at the 512th text token or when the text slots are full.
std::expected<Tokens, Qwen3RuntimeError> run(std::int32_t first, std::span<const std::int32_t> prefix,
                                             double windowSeconds, const Feed& feed,
                                             const std::function<void()>& betweenTokens);

// Bytes as text: UTF-8 with invalid sequences replaced, trimmed of white space and line breaks.
std::string trimmedText(std::span<const std::uint8_t> bytes);

// The text and language of the decoded tokens; unknownToken for an id the vocabulary lacks.
std::expected<Qwen3TranscriptionResult, Qwen3RuntimeError> result(const Tokens& tokens,
                                                                  const Qwen3TokenText& vocabulary);

}  // namespace Qwen3Decode
}  // namespace tamsel::engine::FileTranscription
