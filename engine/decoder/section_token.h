#pragma once
// SectionToken: reserved ids of the Qwen3 vocabulary that open and close a context section of the prompt.
// An adapter gives them embeddings of its own (DecoderAdapter::sectionRows); the decoder's embedding
// table reads token 198 (newline) in their place.
#include <cstdint>

namespace tamsel::engine::SectionToken {

inline constexpr std::int32_t vocabulary = 151705;
inline constexpr std::int32_t context = 151706;
inline constexpr std::int32_t boundary = 151707;
// What the embedding table looks up for a section token the adapter has a row for.
inline constexpr std::int32_t embeddedAs = 198;

}  // namespace tamsel::engine::SectionToken
