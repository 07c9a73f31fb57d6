#pragma once
// Empties a layout that a view fills anew: each widget is hidden at once and deleted when control
// returns to the event loop (the widget's own click may be what asked), each item deleted.
class QLayout;

namespace tamsel::app::views {

void clearLayout(QLayout& layout);

}  // namespace tamsel::app::views
