#pragma once
// The application's two palettes, each colour with a light and a dark value.
//
// Ov: the overview palette, which every window draws with (the overview, settings rows and panes,
// the vocabulary page, the report window, the lessons). Each colour has a light and a dark value;
// Ov::ink(o) is the standard secondary ink: text, hairlines and faint fills at an opacity.
#include "platform/ui/dynamic_color.h"

namespace tamsel::app::views {

struct Ov {
  using Colour = platform::ui::DynamicColor;
  // Page background of the overview and other windows.
  static const Colour& paper();
  // Cards and fields laid on paper.
  static const Colour& sheet();
  // Main text, and the text on an inkSolid fill.
  static const Colour& inkSolid();
  static const Colour& onInk();
  // The product's amber (toggle tints, highlights, the lit key), its darker form for small labels,
  // its readable text form, and the text on an accent fill.
  static const Colour& accent();
  static const Colour& accentDeep();
  static const Colour& accentInk();
  static const Colour& onAccent();
  // The overview's notice bar and its text.
  static const Colour& noticeBar();
  static const Colour& noticeText();
  // Problems' fills and marks and the zones of level meters (white reads on its fill; text said in
  // red takes TamselTheme::danger, which keeps 4.5:1 on the dark paper where red does not).
  static const Colour& red();
  static const Colour& green();
  static const Colour& yellow();
  // Secondary text (details, hints, sizes): inkSolid at 0.65, the faintest that keeps 4.5:1 on the
  // paper, the sheet and the cards of both palettes (0.6 gave 4.3:1 on the light paper).
  static const Colour& secondary();
  // The edge of a control or card a user must make out (a chip, a key cap, the dictation card): a
  // 1-pixel line that keeps 3:1 against the paper and the sheet of both palettes over the faint fills
  // it bounds (a half-pixel hairline at ink 0.16 read 1.2:1; dark needs less ink than light for it).
  static const Colour& edge();
  // inkSolid's values at `opacity`: a new colour per call, as drawing code asks for it.
  static Colour ink(double opacity);
};

}  // namespace tamsel::app::views

// TamselTheme: the application's second palette, eleven named colours used by the settings rows, the
// audio views and level meters, the vocabulary and voice-sample sheets, the notices beside the caret,
// setup and the language token field. accent and ok are fixed; the other nine take
// their light or dark value where they are drawn. Each colour is made on first use and kept.
namespace tamsel::app::views {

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
  // Good states, and errors and overload.
  static const Colour& ok();
  // Good states said in text ("✓ Allowed"): ok's green is 1.9:1 on the light paper, this 4.5:1
  // even on a row's faint fill.
  static const Colour& okText();
  static const Colour& danger();
};

}  // namespace tamsel::app::views
