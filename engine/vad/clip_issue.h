#pragma once
// What is wrong with a chosen selection of a recorded clip (a voiced take). The text value of each
// case is its name; the voiced vocabulary stores them in a take's "issues".
#include <optional>
#include <string_view>

namespace tamsel::engine {

enum class ClipIssue { noSpeech, tooShort, cutsSpeechAtStart, cutsSpeechAtEnd, takeStartsInSpeech, takeEndsInSpeech };

std::string_view name(ClipIssue issue);
std::optional<ClipIssue> parseClipIssue(std::string_view text);

}  // namespace tamsel::engine
