#pragma once
// The states of a session's capture, recognition and input-method route, with the text forms the
// logs use, and the text form of an end.
#include <string_view>

#include "app/capture/capture_records.h"

namespace tamsel::app::coordination {

enum class CaptureState { idle, buffering, draining, delivered, discarded };
enum class ASRState { idle, streaming, finalizing, done };
enum class IMEState { inactive, activating, active, committed, cleared, tornDown };

constexpr std::string_view name(CaptureState state) {
  constexpr std::string_view names[] = {"idle", "buffering", "draining", "delivered", "discarded"};
  return names[static_cast<int>(state)];
}
constexpr std::string_view name(ASRState state) {
  constexpr std::string_view names[] = {"idle", "streaming", "finalizing", "done"};
  return names[static_cast<int>(state)];
}
constexpr std::string_view name(IMEState state) {
  constexpr std::string_view names[] = {"inactive", "activating", "active", "committed", "cleared", "torn down"};
  return names[static_cast<int>(state)];
}

// "commit", "commit+submit" or "cancel".
constexpr std::string_view endModeText(const capture::EndMode& mode) {
  if (mode.kind == capture::EndMode::Kind::cancel) return "cancel";
  return mode.submit ? "commit+submit" : "commit";
}

}  // namespace tamsel::app::coordination
