#pragma once
// The caret-sources probe of the snapshot hook ("caretSources"): where the end of the Scratchpad's
// text in the visible main window lies, by four sources: (a) the text layout (the truth), (b) the
// rectangle the view gives the input method, (c) the view's own accessibility, (d) the desktop's
// Accessibility interface for this process's focused element. Each request appends one line, so
// repeated requests collect a table across screens and window positions. Rectangles read
// "minY…maxY x=minX" in the bottom-left space (y up from the primary screen's bottom edge). Main thread.
#include <filesystem>
#include <optional>
#include <string>

#include <QRectF>
#include <QTime>

#include "platform/accessibility/accessibility.h"

class QWidget;

namespace tamsel::app::main_window {
class SealedTextView;
}

namespace tamsel::app::snapshots {

// A probe line's whole number: truncated toward zero (0 for what is not finite).
std::string wholeText(double value);
// "100…118 x=12" for a rectangle from y 100.7 to 118.2 at x 12.5: whole numbers, truncated.
std::string rectText(const QRectF& rect);

// The first visible top-level window whose object name begins with "tamsel-main".
QWidget* visibleMainWindow();
// The first SealedTextView of `root`, depth first in child order (`root` itself first).
main_window::SealedTextView* findScratchpad(QWidget* root);

// The probe's line for the main window now (ending in a line feed), or none when there is no
// visible main window with a Scratchpad on a screen.
std::optional<std::string> caretSourcesLine(const platform::accessibility::Accessibility& ax, QTime now);

// Appends the line to `file` (made when missing); without a visible Scratchpad the file becomes
// "no visible Scratchpad\n". Write failures are ignored.
void probeCaretSources(const platform::accessibility::Accessibility& ax, const std::filesystem::path& file,
                       QTime now = QTime::currentTime());

}  // namespace tamsel::app::snapshots
