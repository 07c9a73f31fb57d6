#pragma once
// Three small rules used around a dictation's result.
#include <cstdint>
#include <string>
#include <string_view>

namespace tamsel::engine::DictationText {

// UTF-16 code units of the longest common prefix of the two texts (a character outside the BMP is 2).
int64_t frozenUTF16(std::string_view finalized, std::string_view transcript);
// `engineFinal`, or `latest` when it is empty.
std::string final(const std::string& engineFinal, const std::string& latest);
// Empty stays empty; otherwise the text, followed by one space unless it is submitted with Return.
std::string terminalCommit(const std::string& text, bool submit);

}  // namespace tamsel::engine::DictationText
