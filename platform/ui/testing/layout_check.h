#pragma once
// The layout check every snapshot runs on the widget tree it renders: what a user would see as a
// broken window, found from the widgets' geometry rather than from pixels.
// - a shown label or button whose text does not fit its rectangle (a wrapped label lower than its
//   lines; a one-line text wider or taller than its box; a button that wraps its own text lower
//   than its height for its width; a combo box that elides its choice);
// - a shown child outside its parent (so outside its window), or a scroll area's content wider or
//   taller than its viewport where that scroll bar is off;
// - a popup, tool window or frameless panel outside its screen's available geometry;
// - shown siblings that one layout put over each other (a grid's shared cell is meant stacking);
// - a shown modal layer (`markModalLayer`: a sheet or panel inside its window) with a shown sibling
//   stacked over it;
// - a line edit without a frame of its own whose text has less room than `buttonPadding` of its
//   line height from its parent's left edge (the box the parent draws around it);
// - a framed push button whose text has less room to its edges than `buttonPadding` of its line
//   height (Fusion keeps 4-5 px at any size, against which a large text looks pressed);
// - a button or menu entry whose "&" Qt takes as a mnemonic before a space ("Setup & Help").
// - a label or button that shows less than its text: cut by its box, or elided with the whole text
//   in its tooltip. The one exception is a user's own data in a list row that cannot grow (a file's
//   or a device's name, a transcript line), marked so (platform/ui/user_data_text.h): it may elide,
//   its whole text in its tooltip, since a row a window cannot widen holds a name of any length. A
//   sentence of the system's own, a button or a combo box's choice never loses letters, nor does a
//   name in a heading, a field or a window that can give it room.
// Given the image the tree drew, it measures that image's contrast too (contrast_check.h).
#include <string>
#include <vector>

#include <QImage>
#include <QWidget>

namespace tamsel::platform::ui::testing {

inline constexpr double buttonPadding = 0.3;

// Each fault names its widget (object name, else class and nearest named ancestor, and its text).
std::vector<std::string> layoutFaults(QWidget& root);
// The same, with the contrast faults of `drawn`, root's grab() at device pixel ratio 1.
std::vector<std::string> layoutFaults(QWidget& root, const QImage& drawn);
// Records each fault of `root`'s tree as a failure of the running test. For a snapshot ("suite/name"),
// a fault listed for it in the checkout's snapshots/known_layout_faults.txt (lines "suite/name|text",
// the text a part of the fault's) is printed as known instead: the faults found and not yet mended,
// each a line to delete with its mend.
void expectSoundLayout(QWidget& root, const std::string& snapshot = {});
void expectSoundLayout(QWidget& root, const QImage& drawn, const std::string& snapshot);

// How a fault names its widget: "welcomeLine (QLabel) "Tamsel just needs…"".
std::string describe(const QWidget& widget);

}  // namespace tamsel::platform::ui::testing
