#pragma once
// MicrophoneDrop: the one operation behind every drop of a microphone (its UID as plain text). On a
// priority-list row (`target` given) a retired microphone is restored first, then the dragged one
// takes the target's place; on a retired row or the retired area (no target) it is retired and
// unchecked. A text that names no microphone of the priority list or the retired set is ignored:
// nothing is stored. Main thread.
#include <optional>
#include <string>

namespace tamsel::app {

class AppState;
class MicrophoneSelection;

namespace MicrophoneDrop {
void drop(const std::string& uid, const std::optional<std::string>& target, AppState& appState,
          MicrophoneSelection& selection);
}  // namespace MicrophoneDrop

}  // namespace tamsel::app
