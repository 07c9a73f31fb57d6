#pragma once
// InputCheckPhase: the phases of the microphone check, in the order they occur; `finished` or
// `failed` ends it.
#include <optional>
#include <string_view>

namespace tamsel::app {

enum class InputCheckPhase { recording, playing, finished, failed };

// The case name, which is also the raw value.
std::string_view name(InputCheckPhase phase);
std::optional<InputCheckPhase> parseInputCheckPhase(std::string_view text);

}  // namespace tamsel::app
