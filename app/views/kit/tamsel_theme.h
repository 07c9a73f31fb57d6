#pragma once
// TamselTheme: the application's second palette, eleven named colours used by the settings rows, the
// audio views and level meters, the vocabulary and voice-sample sheets, the notices beside the caret,
// setup and the language token field. accent, ok, okDeep and danger are fixed; the other seven take
// their light or dark value where they are drawn. Each colour is made on first use and kept.
#include "platform/ui/dynamic_color.h"

namespace tamsel::app::settings_kit {

struct TamselTheme {
  using Colour = platform::ui::DynamicColor;
  // The amber accent (slider notches, language chips, voice panels) and its deeper form for text and
  // marks (the primary language badge, notices, setup).
  static const Colour& accent();
  static const Colour& accentDeep();
  // Floating lists' backgrounds, the borders of fields and lists, and thin lines (cardBorder's values).
  static const Colour& card();
  static const Colour& cardBorder();
  static const Colour& hairline();
  // Primary, secondary and tertiary text (the last also for quiet controls).
  static const Colour& text();
  static const Colour& text2();
  static const Colour& text3();
  // Good states, a deeper green (the voice sample's heard line), and errors and overload.
  static const Colour& ok();
  static const Colour& okDeep();
  static const Colour& danger();
};

}  // namespace tamsel::app::settings_kit
