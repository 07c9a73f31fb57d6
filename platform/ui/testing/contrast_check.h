#pragma once
// The contrast check every snapshot runs on the pixels it drew (the layout check's other half): text
// must stand 4.5:1 from what it is drawn on (3:1 at 24 px, or 18.7 px bold, and up), and the edge
// that tells a control apart (a check box's or radio button's indicator, a text field's frame, a
// push button's frame, which the style draws, unless the button is flat or draws its own) 3:1
// from what lies around it, as the usual accessibility guidelines ask. Disabled widgets are exempt,
// as those guidelines make them.
//
// How it measures: on the snapshot's own image, not on palette roles, since the views paint with
// style sheets, their own colours and Qt's style as well as with the palette. For each shown, enabled
// widget of the root's window, its text when it shows whole (clipped by none of its ancestors, no
// sibling stacked above it, not faded out by an opacity effect), an empty line edit's placeholder
// too, and what a widget marks as drawn by itself (platform/ui/drawn_parts.h: a box's edge, a
// graphic, a text, measured while disabled when it still informs), is read from the image:
// - its background is the most frequent colour of its text's rectangle (a label's contents, a
//   button's contents, a field's text area): text covers less of a box than what it is drawn on;
// - its ink is the pixel of that rectangle farthest in contrast from the background. Anti-aliasing
//   only blends ink towards the background, and at the sizes the views use some pixels of every
//   stem are wholly covered, so the farthest pixel is the ink's own colour;
// - a control's edge is the farthest pixel of its indicator (against the background of the whole
//   control), or of a field's or a button's outer two pixels (against the most frequent colour of the
//   two pixels outside it, what it sits on).
// Contrast is the ratio of relative luminances (L1 + 0.05) / (L2 + 0.05) of the sRGB colours.
#include <string>
#include <vector>

#include <QColor>
#include <QImage>
#include <QWidget>

namespace tamsel::platform::ui::testing {

inline constexpr double textContrast = 4.5;
inline constexpr double largeTextContrast = 3.0;
inline constexpr double controlContrast = 3.0;

// The contrast ratio of two opaque colours, from 1 (the same) to 21 (black and white).
double contrastRatio(const QColor& a, const QColor& b);

// The faults of the tree under `root` in `drawn`, root's grab() at device pixel ratio 1; each names
// its widget, its two colours and their ratio.
std::vector<std::string> contrastFaults(QWidget& root, const QImage& drawn);

}  // namespace tamsel::platform::ui::testing
