#pragma once
// The keyboard walk every window's test takes, as a user without a pointer does: from a window with
// no focus, Tab after Tab (real key events to the window, which Qt hands to the focused widget) must
// reach the window's controls in reading order and come back to the first, each drawn with a visible
// focus ring; every shown, enabled control that takes Tab must be on the way; and a text area must let
// Tab go on rather than type a tab.
//
// A ring is what the focus changes on screen: the pixels of the control (of the box its parent draws,
// for a text field without a frame of its own) and the 4 px around it, drawn
// with the focus on it, against the same pixels drawn with no focus in the window; a ring is visible
// when at least 64 of them (a one-pixel ring around a 16 px indicator; half the perimeter of a smaller
// control) changed by 3:1 or more, as the usual accessibility guidelines ask of a focus indicator.
#include <functional>
#include <string>
#include <vector>

#include <QString>
#include <QWidget>

namespace tamsel::platform::ui::testing {

// The faults of Tab walking `window` (shown) through `order`, the object names of its controls in
// reading order; each names its step and widget. It leaves the focus where it found it.
std::vector<std::string> keyboardWalkFaults(QWidget& window, const std::vector<QString>& order);
// Records each as a failure of the running test.
void expectKeyboardWalk(QWidget& window, const std::vector<QString>& order);

// Escape, then Ctrl+W, each pressed as a user presses it (to the focused widget of what `open` shows):
// each must close what `open` showed (a window, or a sheet inside one), which `open` shows again
// before the second key. `open` returns what it showed, or null when it could not.
void expectClosesOnEscapeAndCtrlW(const std::function<QWidget*()>& open);

}  // namespace tamsel::platform::ui::testing
