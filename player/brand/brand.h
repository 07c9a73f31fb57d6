#pragma once
// Brand: the player's colour tokens (a dark warm palette with a honey accent), the page background
// and three tokens again as caption-style colour records, for caption styles that keep plain values.
// Every player view draws with these; sRGB throughout.
#include <QColor>
#include <QPalette>
#include <QWidget>

#include "player/captions/caption_style.h"

class QScrollBar;

namespace tamsel::player::brand {

QColor ink();            // #0C0B09, the page background and the honey button's label
QColor inkRaised();      // #1A1814
QColor inkLine();        // red 1.0, green 0.96, blue 0.88 at 0.1: hairlines over ink
QColor honey();          // #EEB24A
QColor honeyDeep();      // #D99A35, honey pressed
QColor text();           // #F5F1E9
QColor mist();           // #A9B8C4
QColor textSecondary();  // mist itself, so a change of mist moves it
QColor textTertiary();   // mist at 0.72: 4.5:1 on the overlays' ink

inline constexpr CaptionStyle::RGBA honeyRGBA{238 / 255.0, 178 / 255.0, 74 / 255.0, 1};
inline constexpr CaptionStyle::RGBA mistRGBA{169 / 255.0, 184 / 255.0, 196 / 255.0, 1};
constexpr CaptionStyle::RGBA inkRGBA(double alpha) { return {12 / 255.0, 11 / 255.0, 9 / 255.0, alpha}; }

// `color` with its opacity multiplied by `opacity`.
QColor withOpacity(QColor color, double opacity);

// A thin vertical scroll bar in the dark surfaces' own tones (a translucent handle, no arrows), for
// the panels whose body scrolls over the picture or the page.
void quietScrollBar(QScrollBar& bar);

// `base` with the brand's dark roles: ink grounds, raised-ink fields and buttons, text and honey.
QPalette palette(QPalette base);

// Puts ink behind the page and gives it the dark palette its plain text, fields and buttons draw
// with; a top-level widget has no safe areas, so its whole area is the page.
// The page keeps its own size and layout.
void brandPage(QWidget& page);

// The brand's palette as the application's, so that popups (menus, a combo box's list, tooltips) and
// dialogs, which take no colours from the page that opens them, draw dark too. The player's process
// sets it once, before its first window.
void brandApplication();

}  // namespace tamsel::player::brand
