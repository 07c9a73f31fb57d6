#pragma once
// The keyboard of a modal layer over the player screen (its sheets and the audio and subtitles
// panel): the layer takes the focus when it shows, Tab goes round its own controls and never leaves
// for the screen underneath (also when a click left the focus on no control), a plain key pressed in
// it is its own, not a shortcut of the screen's (F, Backspace), which is out of reach while the layer
// shows, and Escape or Ctrl+W closes the layer, not the window, as the desktop's sheets do.
#include <vector>

class QDialog;
class QEvent;
class QKeyEvent;
class QWidget;

namespace tamsel::player::screen {

// The layer's controls that Tab stops at, in the window's focus order.
std::vector<QWidget*> tabStops(const QWidget& layer);
// Gives the focus to the layer's first control (its default button when it has one), else to itself.
void takeFocus(QWidget& layer);
// Moves the focus to the next (or previous) control of the layer, round from the last to the first.
bool focusWithin(QWidget& layer, bool next);
// Tab pressed while the window's focus is on no control goes to the layer's controls, for as long as
// the layer lives and is the topmost shown layer of its parent.
void keepTabWithin(QWidget& layer);
// A sheet of the screen's that is a dialog window of its own (Caption Settings, Captions) closes on
// Ctrl+W as on Escape, as the desktop's dialogs do.
void closeOnCtrlW(QDialog& sheet);
// Escape or Ctrl+W: the keys that close a layer.
bool closesLayer(const QKeyEvent& key);
// A ShortcutOverride event for a plain key (no Control, Alt or Meta) or a key that closes the layer is
// accepted: the key then arrives as a key press at the layer's focused control. True when it was.
bool claimLayerKey(QEvent& event);

}  // namespace tamsel::player::screen
