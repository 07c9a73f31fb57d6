#pragma once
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
  // Problems and the zones of level meters.
  static const Colour& red();
  static const Colour& green();
  static const Colour& yellow();
  // inkSolid's values at `opacity`: a new colour per call, as drawing code asks for it.
  static Colour ink(double opacity);
};

}  // namespace tamsel::app::views
