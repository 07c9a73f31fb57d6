#pragma once
// The accessible face of every scroll area: its viewport, its shown scroll bars' containers and its
// corner widget, as Qt's own gives them, but a child asked for past the end answers nothing. Qt 6.4's
// reads past its list: a screen reader that counted the children while a scroll bar showed, and asks
// for the last one after the bar hid (a page replaced by a shorter one), ended the program.
class QAccessibleInterface;
class QObject;
class QString;

namespace tamsel::platform::ui {

// Qt's accessibility factory for QScrollArea and QAbstractScrollArea; ensureQt installs it.
QAccessibleInterface* scrollAreaAccessible(const QString& className, QObject* object);

}  // namespace tamsel::platform::ui
