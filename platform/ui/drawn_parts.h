#pragma once
// Parts a widget paints itself, which the layout check's contrast half (testing/contrast_check.h)
// then measures as it measures the style's own, since it cannot tell them from the pixels alone:
// - markDrawnEdge: the widget's outer two pixels are a control's edge (the box a widget draws around
//   its field and chips), held to 3:1 from what lies around it, as a framed field's are;
// - markDrawnGraphic: the widget paints a graphic a user must make out (a state mark, an icon), held
//   to 3:1: its farthest pixel from the widget's most frequent colour, what it is drawn on;
// - markDrawnText: the widget's rectangle less `inset` holds a text it paints (a key cap's legend),
//   held to a text's 4.5:1 against that area's most frequent colour. `informs`: measured while the
//   widget is disabled too, since its text still tells the user something (which key a dimmed cap is).
#include <QMargins>

class QWidget;

namespace tamsel::platform::ui {

void markDrawnEdge(QWidget& widget);
void markDrawnGraphic(QWidget& widget);
void markDrawnText(QWidget& widget, QMargins inset, bool informs = false);

inline constexpr const char* drawnEdgeProperty = "tamselDrawnEdge";
inline constexpr const char* drawnGraphicProperty = "tamselDrawnGraphic";
inline constexpr const char* drawnTextProperty = "tamselDrawnTextInset";
inline constexpr const char* drawnTextInformsProperty = "tamselDrawnTextInforms";

}  // namespace tamsel::platform::ui
