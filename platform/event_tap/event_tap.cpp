#include "platform/event_tap/event_tap.h"

namespace tamsel::platform::event_tap {

std::array<KeyEvent, 2> returnKeyEvents(std::int64_t userData, std::uint64_t flags) {
  KeyEvent down{.type = KeyEventType::keyDown, .keyCode = KeyCodes::returnKey, .flags = flags,
                .sourceUserData = userData, .sourceStateID = EventSourceState::privateState, .characters = "\r"};
  KeyEvent up = down;
  up.type = KeyEventType::keyUp;
  up.characters.clear();
  return {down, up};
}

}  // namespace tamsel::platform::event_tap
