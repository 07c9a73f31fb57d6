#include <array>
#include <string>

#include "app/runtime_records/input_check_phase.h"
#include "app/runtime_records/resident_coordinator_error.h"
#include "app/runtime_records/resident_coordinator_event.h"
#include "app/runtime_records/session_presentation.h"
#include "app/runtime_records/user_interface_action.h"

namespace tamsel::app {

namespace {

constexpr std::array<std::string_view, 3> kActionNames{"reviewCorrections", "chooseTranslationTarget",
                                                       "pasteLastHistory"};
constexpr std::array<std::string_view, 4> kPhaseNames{"recording", "playing", "finished", "failed"};
constexpr std::array<std::string_view, 5> kGestureNames{"held", "pushToTalk", "locked", "lockedOptionHeld",
                                                        "released"};

template <class Enum, std::size_t N>
std::optional<Enum> parseName(const std::array<std::string_view, N>& names, std::string_view text) {
  for (std::size_t i = 0; i < N; ++i)
    if (names[i] == text) return static_cast<Enum>(i);
  return std::nullopt;
}

}  // namespace

std::string_view name(UserInterfaceAction action) { return kActionNames.at(static_cast<std::size_t>(action)); }
std::optional<UserInterfaceAction> parseUserInterfaceAction(std::string_view text) {
  return parseName<UserInterfaceAction>(kActionNames, text);
}

std::string_view name(InputCheckPhase phase) { return kPhaseNames.at(static_cast<std::size_t>(phase)); }
std::optional<InputCheckPhase> parseInputCheckPhase(std::string_view text) {
  return parseName<InputCheckPhase>(kPhaseNames, text);
}

std::string_view name(DictationGesture gesture) { return kGestureNames.at(static_cast<std::size_t>(gesture)); }

std::string TamselResidentCoordinatorError::description() const {
  if (const auto* unavailable = std::get_if<AudioDeviceUnavailable>(&value))
    return "Audio input device is unavailable: " + unavailable->uid;
  return "A dictation session is active or finalizing";
}

const platform::Uuid& TamselManagedSessionCompletion::id() const {
  return std::visit([](const auto& outcome) -> const platform::Uuid& { return outcome.id; }, value);
}

}  // namespace tamsel::app
