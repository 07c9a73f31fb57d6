#include "app/views/kit/palette.h"

namespace tamsel::app::views {

// Each named colour of either palette is made the first time it is read and shared for the life of
// the process.
#define TAMSEL_PALETTE_COLOUR(palette, name, light, dark)                     \
  const palette::Colour& palette::name() {                                    \
    static const palette::Colour colour = palette::Colour::of(light, 1.0, dark, 1.0); \
    return colour;                                                            \
  }
#define TAMSEL_OV_COLOUR(name, light, dark) TAMSEL_PALETTE_COLOUR(Ov, name, light, dark)
TAMSEL_OV_COLOUR(paper, 0xECECEC, 0x323232)
TAMSEL_OV_COLOUR(sheet, 0xFFFFFF, 0x1E1E20)
TAMSEL_OV_COLOUR(inkSolid, 0x1A1A1A, 0xFCFCFC)
TAMSEL_OV_COLOUR(onInk, 0xFFFFFF, 0x1E1E20)
TAMSEL_OV_COLOUR(accent, 0xEEAF22, 0xEEAF22)
TAMSEL_OV_COLOUR(accentDeep, 0x8C5501, 0xF0B54A)  // a small label's amber: dark brown is 2.1:1 on the dark paper
TAMSEL_OV_COLOUR(accentInk, 0x5E3901, 0xF0B54A)
TAMSEL_OV_COLOUR(onAccent, 0x2B1D06, 0x2B1D06)
TAMSEL_OV_COLOUR(noticeBar, 0x2C2C2E, 0xEEAF22)
TAMSEL_OV_COLOUR(noticeText, 0xFFFFFF, 0x1E1E20)
TAMSEL_OV_COLOUR(red, 0xB8322A, 0xC8402F)  // deeper on light: 4.5:1 as text on the paper
TAMSEL_OV_COLOUR(green, 0x3BAA57, 0x3BAA57)
TAMSEL_OV_COLOUR(yellow, 0xD9A21B, 0xD9A21B)
#undef TAMSEL_OV_COLOUR

const Ov::Colour& Ov::secondary() {
  static const Colour colour = ink(0.65);
  return colour;
}

const Ov::Colour& Ov::edge() {
  static const Colour colour = Colour::of(0x1A1A1A, 0.55, 0xFCFCFC, 0.45);
  return colour;
}

Ov::Colour Ov::ink(double opacity) { return Colour::of(0x1A1A1A, opacity, 0xFCFCFC, opacity); }

}  // namespace tamsel::app::views

namespace tamsel::app::views {

using Colour = TamselTheme::Colour;

#define TAMSEL_THEME_COLOUR(name, light, dark) TAMSEL_PALETTE_COLOUR(TamselTheme, name, light, dark)
TAMSEL_THEME_COLOUR(accent, 0xEEAF22, 0xEEAF22)
TAMSEL_THEME_COLOUR(accentDeep, 0x8C5501, 0xEEAF22)
TAMSEL_THEME_COLOUR(card, 0xFAFAFA, 0x221E19)
TAMSEL_THEME_COLOUR(cardBorder, 0xD3D3D3, 0x3A3731)
TAMSEL_THEME_COLOUR(hairline, 0xD3D3D3, 0x3A3731)
TAMSEL_THEME_COLOUR(text, 0x1A1A1A, 0xFCFCFC)
// Even the tertiary text keeps 4.5:1 on the lightest and darkest grounds it is drawn on (the
// windows' paper, the cards, a row's faint fill): 0x7F7F7F read 4.0:1 on white, 0x78746D 2.8:1 on
// the dark paper. The secondary text stays a step above it in dark as in light.
TAMSEL_THEME_COLOUR(text2, 0x5B5B5B, 0xB3AFA7)
TAMSEL_THEME_COLOUR(text3, 0x666666, 0x9E9A92)
TAMSEL_THEME_COLOUR(ok, 0x34C759, 0x34C759)
TAMSEL_THEME_COLOUR(okText, 0x1B7030, 0x34C759)
// Text in danger's colour keeps 4.5:1 on either palette's paper and cards.
TAMSEL_THEME_COLOUR(danger, 0xB8322A, 0xFF6B5E)
#undef TAMSEL_THEME_COLOUR
#undef TAMSEL_PALETTE_COLOUR

}  // namespace tamsel::app::views
