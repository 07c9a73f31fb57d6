#pragma once
// Small helpers of the Bridge's files: UTF-16 conversions, lengths, the log's pieces, and questions
// about the route machines' answers.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ime-model/route/route_lifecycle.h"
#include "ime-model/text/live_transcript_animator.h"
#include "platform/sim/desk_text.h"

namespace tamsel::input_method {

inline std::u16string utf16(const std::string& text) { return platform::sim::utf16FromUTF8(text).value_or(u""); }
inline std::string utf8(const std::u16string& text) { return platform::sim::utf8FromUTF16(text).value_or(""); }
inline std::int64_t utf16Length(const std::string& text) { return static_cast<std::int64_t>(utf16(text).size()); }
inline std::string pidText(std::optional<std::int32_t> pid, std::string_view absent) {
  return pid ? std::to_string(*pid) : std::string(absent);
}
inline std::string boolText(bool value) { return value ? "true" : "false"; }
inline std::string shortID(const std::string& uuid) { return uuid.substr(0, 8); }
// The last or first `count` characters (code points) of a UTF-8 text.
std::string lastCharacters(const std::string& text, std::size_t count);
std::string firstCharacters(const std::string& text, std::size_t count);

// Whether the lifecycle's answer holds an action of this kind.
template <class Action>
bool containsAction(const std::vector<ime_model::IMERouteAction>& actions) {
  for (const auto& action : actions) {
    if (action.as<Action>()) return true;
  }
  return false;
}

// The route machines' phase of an animator: finalizing only when it says so.
inline ime_model::IMERoutePresentationPhase presentationPhaseOf(const ime_model::LiveTranscriptAnimator& animator) {
  return animator.currentPhase() == ime_model::TranscriptPhase::finalizing
             ? ime_model::IMERoutePresentationPhase::finalizing
             : ime_model::IMERoutePresentationPhase::dictating;
}

}  // namespace tamsel::input_method
