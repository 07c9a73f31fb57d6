#pragma once
// The caption style's font as Qt draws it: the style's file registered once per path (the system
// interface font when it has none or Qt refuses it), at the style's size, with tracking as absolute
// letter spacing. Qt 6.4 applies neither OpenType feature settings nor variation axes: a style that
// names them keeps them in its value and they are not drawn.
#include <QColor>
#include <QFont>

#include "player/captions/views/caption_balance.h"
#include "player/captions/caption_style.h"

namespace tamsel::player::captions_views {

QFont qtFont(const CaptionFont& font, double tracking);
QColor qtColour(const CaptionStyle::RGBA& colour);
// The product's measure: QFontMetricsF::horizontalAdvance of the text on one line, cached by text,
// font and tracking (main thread: the cache is not locked).
TextMeasure qtMeasure();
// Ascent + descent + leading of the style's font at `points`.
double lineHeight(const CaptionStyle& style, double points);

}  // namespace tamsel::player::captions_views
