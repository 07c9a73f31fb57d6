#pragma once
// A user's own data shown in a list row that cannot grow (a file's or a device's name, a transcript
// line) may lose letters to fit, its whole text in the tooltip. The system's own words never do: they
// wrap, are shortened where they are written, or are given room. The snapshots' layout check lets
// only a widget marked here show less than its text.
#include <QWidget>

namespace tamsel::platform::ui {

inline void markUserData(QWidget& widget) { widget.setProperty("tamselUserData", true); }
inline bool isUserData(const QWidget& widget) { return widget.property("tamselUserData").toBool(); }

}  // namespace tamsel::platform::ui
