#include "platform/input_method_kit/ibus_keys.h"

#include <array>
#include <string>
#include <utility>

#include <ibus.h>

namespace tamsel::platform::input_method_kit {

namespace {

// evdev code → virtual key code, for the keys of the main block, the arrows and the editing keys.
constexpr std::array<std::pair<std::uint16_t, std::uint16_t>, 71> keyCodes{{
    {1, 53},   {2, 18},   {3, 19},   {4, 20},   {5, 21},   {6, 23},   {7, 22},   {8, 26},   {9, 28},   {10, 25},
    {11, 29},  {12, 27},  {13, 24},  {14, 51},  {15, 48},  {16, 12},  {17, 13},  {18, 14},  {19, 15},  {20, 17},
    {21, 16},  {22, 32},  {23, 34},  {24, 31},  {25, 35},  {26, 33},  {27, 30},  {28, 36},  {29, 59},  {30, 0},
    {31, 1},   {32, 2},   {33, 3},   {34, 5},   {35, 4},   {36, 38},  {37, 40},  {38, 37},  {39, 41},  {40, 39},
    {41, 50},  {42, 56},  {43, 42},  {44, 6},   {45, 7},   {46, 8},   {47, 9},   {48, 11},  {49, 45},  {50, 46},
    {51, 43},  {52, 47},  {53, 44},  {54, 60},  {56, 58},  {57, 49},  {58, 57},  {96, 76},  {97, 62},  {100, 61},
    {102, 115}, {103, 126}, {104, 116}, {105, 123}, {106, 124}, {107, 119}, {108, 125}, {109, 121}, {111, 117},
    {125, 55}, {126, 54},
}};

std::uint16_t virtualKeyCode(std::uint32_t keycode) {
  for (auto [evdev, code] : keyCodes) {
    if (evdev == keycode) return code;
  }
  return unknownKeyCode;
}

// A modifier, lock or level key: its press or release changes the held flags and types nothing.
bool isModifier(std::uint32_t keyval) {
  return (keyval >= IBUS_KEY_Shift_L && keyval <= IBUS_KEY_Hyper_R) ||
         (keyval >= IBUS_KEY_ISO_Lock && keyval <= IBUS_KEY_ISO_Level5_Lock) || keyval == IBUS_KEY_Mode_switch ||
         keyval == IBUS_KEY_Num_Lock;
}

}  // namespace

KeyEvent keyEventOfIBus(std::uint32_t keyval, std::uint32_t keycode, std::uint32_t state) {
  KeyEvent event;
  event.type = isModifier(keyval)                  ? sim::KeyEventType::flagsChanged
               : (state & IBUS_RELEASE_MASK) != 0 ? sim::KeyEventType::keyUp
                                                  : sim::KeyEventType::keyDown;
  event.keyCode = virtualKeyCode(keycode);
  if ((state & IBUS_SHIFT_MASK) != 0) event.flags |= sim::EventFlags::shift;
  if ((state & IBUS_CONTROL_MASK) != 0) event.flags |= sim::EventFlags::control;
  if ((state & IBUS_MOD1_MASK) != 0) event.flags |= sim::EventFlags::option;
  if ((state & (IBUS_SUPER_MASK | IBUS_MOD4_MASK)) != 0) event.flags |= sim::EventFlags::command;
  std::uint32_t unicode = ibus_keyval_to_unicode(keyval);
  bool printable = unicode >= 0x20 && unicode != 0x7F && (unicode < 0xD800 || unicode > 0xDFFF) && unicode <= 0x10FFFF;
  if (printable && (state & (IBUS_CONTROL_MASK | IBUS_SUPER_MASK | IBUS_MOD4_MASK)) == 0) {
    char bytes[6];
    event.characters.assign(bytes, static_cast<std::size_t>(g_unichar_to_utf8(unicode, bytes)));
  }
  return event;
}

}  // namespace tamsel::platform::input_method_kit
