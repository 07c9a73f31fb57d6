#pragma once
// The window helpers every view uses: bringing a window forward, sheets (window-modal dialogs over a
// window), popovers (a popup under an anchor that closes on an outside click) and confirmations.
// Each sheet, popover and confirmation closes itself and is deleted when it closes.
#include <functional>

#include <QRect>
#include <QSize>
#include <QString>

class QWidget;

namespace tamsel::platform::ui {

// Restores a minimised window, shows it, raises it and makes it the active window.
void front(QWidget& window);
// Centres a top-level widget on the primary screen's available area.
void centreOnScreen(QWidget& window);
// Gives a top-level widget `wanted`, or as much of it as the primary screen's available area holds
// with room for the window manager's title bar and borders, and centres it there: a window opened
// at its design size on a smaller screen runs off its bottom edge.
void fitOnScreen(QWidget& window, QSize wanted);
// The room a window manager's frame takes around a window: title bar and borders.
inline constexpr int frameAllowance = 48;
// `frame` moved (never resized beyond the area) into the available area of the screen under its
// centre (the nearest one when none is): panels and popups never run off a screen's edge or under
// its panels.
QRect keptOnScreen(QRect frame);

// Ctrl+W closes `window` (a dialog rejects), as it closes the desktop's windows; Escape, which a
// dialog takes itself, is the window's own to give.
void closesOnCtrlW(QWidget& window);

// Shows `content` as a sheet of `parent`'s window (window-modal); it takes ownership. Returns the sheet,
// titled with the content's window title, else with that of `parent`'s window. Escape and Ctrl+W close it.
QWidget* showSheet(QWidget& parent, QWidget* content);
// Shows `content` as a popover under `anchor`, its top edge `gap` points below the anchor's bottom
// edge and centred on it; it takes ownership. An outside click or Escape closes it.
QWidget* showPopover(QWidget& anchor, QWidget* content, int gap = 4);

struct Confirmation {
  QString title;
  QString message;
  QString confirmTitle = QStringLiteral("OK");
  QString cancelTitle = QStringLiteral("Cancel");
  bool destructive = false;
};
// Asks as a sheet of `parent` (or a window of its own without one) and calls `answer` once with the
// choice (false when dismissed, by Escape or Ctrl+W too). The buttons are named "confirmButton" and "cancelButton".
QWidget* confirm(QWidget* parent, const Confirmation& question, std::function<void(bool)> answer);

// A modal layer inside a window (a sheet or panel drawn over its siblings, taking their clicks and
// keys while it shows): marked, so that the view tests' layout check finds one drawn under a sibling.
void markModalLayer(QWidget& layer);
bool isModalLayer(const QWidget& widget);
// Raises `widget` among its siblings but under their modal layers, which stay on top in the order
// they had (a modal `widget` goes under the others; a hidden one is on top once it shows).
void raiseUnderModalLayers(QWidget& widget);

}  // namespace tamsel::platform::ui
