#pragma once
// The chat template's token identifiers that offline generation and known-text scoring both write
// or stop on.
#include <array>
#include <cstdint>

namespace tamsel::engine::prompt_tokens {

inline constexpr int32_t kEndOfText = 151643, kTurnEnd = 151645;
// "language" opens the header that names the spoken language; "<asr_text>" closes it.
inline constexpr int32_t kHeaderWord = 11528, kTranscriptMarker = 151704;
// After the audio: the user's turn ends and the assistant's opens.
inline constexpr std::array<int32_t, 6> kSuffix{151670, 151645, 198, 151644, 77091, 198};

}  // namespace tamsel::engine::prompt_tokens
