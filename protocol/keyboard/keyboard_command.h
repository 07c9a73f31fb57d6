#pragma once
// The commands a keyboard companion sends to drive a dictation.
#include "protocol/wire/enum_text.h"

namespace tamsel::protocol {

enum class KeyboardCommand { start, stop, pause, split };
template <>
struct EnumText<KeyboardCommand> {
  static constexpr std::string_view typeName = "KeyboardCommand";
  static constexpr std::array<std::string_view, 4> names{"start", "stop", "pause", "split"};
};

}  // namespace tamsel::protocol
