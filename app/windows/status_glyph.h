#pragma once
// The tray item's glyph: which of the four drawings the application state calls for, and the
// drawing itself. The plain glyph is the mark tinted in the tray's text colour; the others draw the
// tinted mark on a 30.5 × h canvas with a dot or a ring beside it:
// - dictating: the mark at 80 %, 5 points left of centre, a solid orange dot 2 points to its right;
// - badge (the model busy or failed): the mark 3 points left of centre with a dot at its top right,
//   red (failed, solid), purple (warming up), orange (downloading), blue (loading), the busy ones
//   pulsing; a download of known size draws a ring filling clockwise from the top instead;
// - recording (dictations kept for reports): the mark 3 points left of centre, a red dot at its
//   bottom right.
// The geometry is given from the canvas's bottom-left corner, as the layouts are, and flipped once here.
#include <optional>

#include <QColor>
#include <QImage>

#include "app/state/model_status.h"

namespace tamsel::app::windows {

// The desktop's accent colours the drawings use.
namespace SystemColour {
inline const QColor red{0xFF, 0x3B, 0x30};
inline const QColor orange{0xFF, 0x95, 0x00};
inline const QColor purple{0xAF, 0x52, 0xDE};
inline const QColor blue{0x00, 0x7A, 0xFF};
}  // namespace SystemColour

enum class StatusDrawing { plain, recording, badge, dictating };

struct StatusBadge {
  QColor colour;
  double alpha = 1;
  std::optional<double> fraction;  // a determinate ring, 0…1; none: a filled dot
  bool operator==(const StatusBadge&) const = default;
};

struct StatusGlyph {
  StatusDrawing drawing = StatusDrawing::plain;
  StatusBadge badge;              // the badge drawing's
  double animationProgress = 0;  // the dictating drawing's
  bool operator==(const StatusGlyph&) const = default;
};

// Downloading, waiting for the network, loading or warming up.
bool isBusy(const ModelStatus& status);

// What the state calls for. `status` is none when the application state is gone (a badge is then blue).
struct StatusInputs {
  std::optional<ModelStatus> status;
  bool recordDictations = false;
  double animationProgress = 0;
  double busyPulsePhase = 0;
};
StatusGlyph statusGlyph(const StatusInputs& inputs);

// The canvas width of the three custom drawings, in points.
inline constexpr double statusCanvasWidth = 30.5;

// Draws the glyph over `base` (the mark at 1.25 times its size, black on transparent). `tint` is the
// tray's text colour: the plain glyph takes it, the others are white on a dark tray and black otherwise.
QImage drawStatusGlyph(const StatusGlyph& glyph, const QImage& base, const QColor& tint);

}  // namespace tamsel::app::windows
