#pragma once
// A widget that paints a mark whose meaning a user reads (a step's or a permission's state) is a
// graphic to assistive technology, named by what it says, where a plain widget is a filler that a
// screen reader passes by without a word. Set before the widget is first asked for its accessible
// face (in its constructor); the name may change with the state it shows.
class QString;
class QWidget;

namespace tamsel::platform::ui {

void makeAccessibleGraphic(QWidget& widget, const QString& name);

}  // namespace tamsel::platform::ui
