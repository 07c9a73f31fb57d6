#include "protocol/input_link/input_to_tamsel.h"
#include "protocol/input_link/tamsel_to_input.h"
#include "protocol/wire/json_coding.h"

namespace tamsel::protocol {

std::optional<std::string_view> TamselToInput::coalesceKey() const {
  if (value.is<SetAudioLevel>()) return SetAudioLevel::name;
  if (value.is<KeyboardStatusMessage>()) return KeyboardStatusMessage::name;
  return std::nullopt;
}

std::string TamselToInput::description() const { return encode(*this).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace); }

std::optional<std::string_view> InputToTamsel::coalesceKey() const {
  if (value.is<CompositionRect>()) return CompositionRect::name;
  return std::nullopt;
}

std::string InputToTamsel::description() const { return encode(*this).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace); }

}  // namespace tamsel::protocol
