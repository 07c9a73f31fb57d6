#include "app/views/kit/tamsel_theme.h"

namespace tamsel::app::settings_kit {

using Colour = TamselTheme::Colour;

#define TAMSEL_THEME_COLOUR(name, light, dark)                      \
  const Colour& TamselTheme::name() {                               \
    static const Colour colour = Colour::of(light, 1.0, dark, 1.0); \
    return colour;                                                  \
  }
TAMSEL_THEME_COLOUR(accent, 0xEEAF22, 0xEEAF22)
TAMSEL_THEME_COLOUR(accentDeep, 0x8C5501, 0xEEAF22)
TAMSEL_THEME_COLOUR(card, 0xFAFAFA, 0x221E19)
TAMSEL_THEME_COLOUR(cardBorder, 0xD3D3D3, 0x3A3731)
TAMSEL_THEME_COLOUR(hairline, 0xD3D3D3, 0x3A3731)
TAMSEL_THEME_COLOUR(text, 0x1A1A1A, 0xFCFCFC)
TAMSEL_THEME_COLOUR(text2, 0x5B5B5B, 0x9E9A92)
TAMSEL_THEME_COLOUR(text3, 0x7F7F7F, 0x78746D)
TAMSEL_THEME_COLOUR(ok, 0x34C759, 0x34C759)
TAMSEL_THEME_COLOUR(okDeep, 0x2FAF4F, 0x2FAF4F)
TAMSEL_THEME_COLOUR(danger, 0xE0413A, 0xE0413A)
#undef TAMSEL_THEME_COLOUR

}  // namespace tamsel::app::settings_kit
