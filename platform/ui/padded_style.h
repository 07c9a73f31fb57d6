#pragma once
// PaddedStyle: the desktop's own style, with push buttons that keep room around their text in
// proportion to its size. Fusion (and most styles) keep a fixed 3 px inside the frame, which at the
// application's text sizes puts the text against the border. UiApplication installs it.
// Check boxes, radio buttons and text fields keep an edge that stands 3:1 from what they lie on in
// either palette: Fusion draws them with its window colour darkened, which on a dark card is all but
// the card itself. The control the keyboard is on (a field at any focus) draws a 2 px ring 3:1 from
// the window and the fields, in place of Fusion's faint outlines.
#include <QColor>
#include <QProxyStyle>

namespace tamsel::platform::ui {

class PaddedStyle final : public QProxyStyle {
 public:
  // The room on either side of a button's text, as a share of its line height.
  static constexpr double textRoom = 0.4;

  QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& contents,
                         const QWidget* widget) const override;
  void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override;

  // The edge of a control drawn in `palette`: its text colour laid over its base as thinly as still
  // stands 3:1 from both the base and the window colour.
  static QColor edgeColour(const QPalette& palette);
  // A push button's outline: the same mix, standing 4.5:1 from both, since buttons stand on cards and
  // bars tinted apart from the window (3:1 from the window left 2.5:1 on such a tint).
  static QColor buttonEdgeColour(const QPalette& palette);
  // The focus ring drawn in `palette`: its highlight, with as much of its text colour as brings it
  // 3:1 from the base, the window colour and the unfocused edge it replaces (the amber highlight alone
  // is 1.9:1 on white), so that the focus changes what it covers by 3:1.
  static QColor ringColour(const QPalette& palette);
  static constexpr double ringWidth = 2.0;
  // The ring inside `rect`: a rounded rectangle, or a circle for a radio button.
  static void drawRing(const QRect& rect, bool round, const QPalette& palette, QPainter* painter);
};

}  // namespace tamsel::platform::ui
