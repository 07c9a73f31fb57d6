#include "platform/event_tap/x11_keys.h"

#include <array>
#include <utility>

#include <X11/keysym.h>

#include "platform/event_tap/event_tap.h"

namespace tamsel::platform::event_tap::x11 {

namespace {

struct Entry {
  std::uint16_t keyCode;
  KeySym keysym;
};

// The US layout's keys by their tap key codes; a key with two keysyms (right Alt as AltGr, Meta
// beside Super) is listed twice, the preferred keysym first.
constexpr std::array entries{
    Entry{0, XK_a},         Entry{1, XK_s},          Entry{2, XK_d},         Entry{3, XK_f},
    Entry{4, XK_h},         Entry{5, XK_g},          Entry{6, XK_z},         Entry{7, XK_x},
    Entry{8, XK_c},         Entry{9, XK_v},          Entry{11, XK_b},        Entry{12, XK_q},
    Entry{13, XK_w},        Entry{14, XK_e},         Entry{15, XK_r},        Entry{16, XK_y},
    Entry{17, XK_t},        Entry{18, XK_1},         Entry{19, XK_2},        Entry{20, XK_3},
    Entry{21, XK_4},        Entry{22, XK_6},         Entry{23, XK_5},        Entry{24, XK_equal},
    Entry{25, XK_9},        Entry{26, XK_7},         Entry{27, XK_minus},    Entry{28, XK_8},
    Entry{29, XK_0},        Entry{30, XK_bracketright}, Entry{31, XK_o},     Entry{32, XK_u},
    Entry{33, XK_bracketleft}, Entry{34, XK_i},      Entry{35, XK_p},        Entry{36, XK_Return},
    Entry{37, XK_l},        Entry{38, XK_j},         Entry{39, XK_apostrophe}, Entry{40, XK_k},
    Entry{41, XK_semicolon}, Entry{42, XK_backslash}, Entry{43, XK_comma},   Entry{44, XK_slash},
    Entry{45, XK_n},        Entry{46, XK_m},         Entry{47, XK_period},   Entry{48, XK_Tab},
    Entry{49, XK_space},    Entry{50, XK_grave},     Entry{51, XK_BackSpace}, Entry{53, XK_Escape},
    Entry{54, XK_Super_R},  Entry{54, XK_Meta_R},    Entry{55, XK_Super_L},  Entry{55, XK_Meta_L},
    Entry{56, XK_Shift_L},  Entry{57, XK_Caps_Lock}, Entry{58, XK_Alt_L},    Entry{59, XK_Control_L},
    Entry{60, XK_Shift_R},  Entry{61, XK_Alt_R},     Entry{61, XK_ISO_Level3_Shift}, Entry{62, XK_Control_R},
    Entry{76, XK_KP_Enter}, Entry{96, XK_F5},        Entry{97, XK_F6},       Entry{98, XK_F7},
    Entry{99, XK_F3},       Entry{100, XK_F8},       Entry{101, XK_F9},      Entry{103, XK_F11},
    Entry{109, XK_F10},     Entry{111, XK_F12},      Entry{115, XK_Home},    Entry{116, XK_Prior},
    Entry{117, XK_Delete},  Entry{118, XK_F4},       Entry{119, XK_End},     Entry{120, XK_F2},
    Entry{121, XK_Next},    Entry{122, XK_F1},       Entry{123, XK_Left},    Entry{124, XK_Right},
    Entry{125, XK_Down},    Entry{126, XK_Up},
};

}  // namespace

std::uint16_t keyCodeOfKeySym(KeySym keysym) {
  // Letters come in either case.
  if (keysym >= XK_A && keysym <= XK_Z) keysym += XK_a - XK_A;
  for (const auto& entry : entries) {
    if (entry.keysym == keysym) return entry.keyCode;
  }
  return unknownKeyCode;
}

std::optional<KeySyms> keySymsOfKeyCode(std::uint16_t keyCode) {
  KeySyms found;
  for (const auto& entry : entries) {
    if (entry.keyCode != keyCode) continue;
    if (found.first == 0) {
      found.first = entry.keysym;
    } else {
      found.second = entry.keysym;
      break;
    }
  }
  if (found.first == 0) return std::nullopt;
  return found;
}

std::uint64_t modifierFlagsOfKeySym(KeySym keysym) {
  switch (keysym) {
    case XK_Shift_L:
    case XK_Shift_R: return EventFlags::shift;
    case XK_Control_L: return EventFlags::control | EventFlags::deviceLeftControl;
    case XK_Control_R: return EventFlags::control;
    case XK_Alt_L: return EventFlags::option;
    case XK_Alt_R:
    case XK_ISO_Level3_Shift: return EventFlags::option | EventFlags::deviceRightOption;
    case XK_Super_L:
    case XK_Meta_L: return EventFlags::command;
    case XK_Super_R:
    case XK_Meta_R: return EventFlags::command | EventFlags::deviceRightCommand;
    default: return 0;
  }
}

}  // namespace tamsel::platform::event_tap::x11
