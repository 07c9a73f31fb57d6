#pragma once
// Keeps user text (dictated text, the text around the caret, vocabulary words) out of the log.
#include <cstddef>
#include <string>
#include <string_view>

namespace tamsel::common {

// User-perceived characters (extended grapheme clusters) of UTF-8 text: a flag emoji or a letter
// with combining marks counts once. Invalid bytes count as one character each.
std::size_t characterCount(std::string_view text);

// "⟨redacted N chars⟩" for `text`, or `text` itself when `keepText` (canary builds).
std::string redact(std::string_view text, bool keepText);
// The same for this build: text is kept only in a canary build.
std::string redact(std::string_view text);

}  // namespace tamsel::common
