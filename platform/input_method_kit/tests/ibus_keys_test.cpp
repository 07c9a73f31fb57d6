#include "platform/input_method_kit/ibus_keys.h"

#include <gtest/gtest.h>

namespace tamsel::platform::input_method_kit {
namespace {

TEST(IBusKeys, PhysicalKeysModifiersAndText) {
  struct Case {
    std::uint32_t keyval, keycode, state;
    std::uint16_t keyCode;
    std::uint64_t flags;
    std::string characters;
    sim::KeyEventType type;
  };
  const std::uint32_t shift = 1, control = 4, alt = 8, release = 1u << 30;
  for (const auto& c : std::vector<Case>{
           {'a', 30, 0, 0, 0, "a", sim::KeyEventType::keyDown},
           {'A', 30, shift, 0, sim::EventFlags::shift, "A", sim::KeyEventType::keyDown},
           {0xff0d, 28, 0, sim::KeyCodes::returnKey, 0, "", sim::KeyEventType::keyDown},
           {0xff8d, 96, 0, sim::KeyCodes::keypadEnter, 0, "", sim::KeyEventType::keyDown},
           {0xff1b, 1, release, sim::KeyCodes::escape, 0, "", sim::KeyEventType::keyUp},
           {0xff08, 14, 0, sim::KeyCodes::deleteBackward, 0, "", sim::KeyEventType::keyDown},
           {'c', 46, control, 8, sim::EventFlags::control, "", sim::KeyEventType::keyDown},
           {0xe9, 18, alt, 14, sim::EventFlags::option, "\xc3\xa9", sim::KeyEventType::keyDown},
           {0x1008ff13, 115, 0, unknownKeyCode, 0, "", sim::KeyEventType::keyDown},
           // Modifiers only change the flags (the dictation key replayed to the client types nothing).
           {0xffea, 100, 0, 61, 0, "", sim::KeyEventType::flagsChanged},
           {0xffe1, 42, release | shift, 56, sim::EventFlags::shift, "", sim::KeyEventType::flagsChanged},
           {0xfe03, 100, 0, 61, 0, "", sim::KeyEventType::flagsChanged},
           {0xffe5, 58, 0, 57, 0, "", sim::KeyEventType::flagsChanged},
       }) {
    auto event = keyEventOfIBus(c.keyval, c.keycode, c.state);
    EXPECT_EQ(event.keyCode, c.keyCode) << c.keyval;
    EXPECT_EQ(event.flags, c.flags) << c.keyval;
    EXPECT_EQ(event.characters, c.characters) << c.keyval;
    EXPECT_EQ(event.type, c.type) << c.keyval;
  }
}

}  // namespace
}  // namespace tamsel::platform::input_method_kit
