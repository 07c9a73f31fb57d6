#include "engine/vad/clip_issue.h"

#include <array>
#include <utility>

namespace tamsel::engine {
namespace {

constexpr std::array<std::pair<ClipIssue, std::string_view>, 6> names = {{
    {ClipIssue::noSpeech, "noSpeech"},
    {ClipIssue::tooShort, "tooShort"},
    {ClipIssue::cutsSpeechAtStart, "cutsSpeechAtStart"},
    {ClipIssue::cutsSpeechAtEnd, "cutsSpeechAtEnd"},
    {ClipIssue::takeStartsInSpeech, "takeStartsInSpeech"},
    {ClipIssue::takeEndsInSpeech, "takeEndsInSpeech"},
}};

}  // namespace

std::string_view name(ClipIssue issue) {
  for (const auto& [value, text] : names) {
    if (value == issue) return text;
  }
  return "?";
}

std::optional<ClipIssue> parseClipIssue(std::string_view text) {
  for (const auto& [value, candidate] : names) {
    if (candidate == text) return value;
  }
  return std::nullopt;
}

}  // namespace tamsel::engine
