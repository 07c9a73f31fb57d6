#pragma once
// Where this application's own text view (the Scratchpad) has its caret, outline and selection, in the
// bottom-left screen space the field readers answer in: what the caret reader returns when the
// dictation's target is this process and the key window's focus is such a view. Main thread.
#include <optional>

#include "app/capture/field/atspi_geometry.h"

namespace tamsel::app::main_window {

class SealedTextView;

// The caret (zero width, one line high), the enclosing scroll area's outline, role "own-text-view",
// on screen while the window is visible; none outside a window or without a usable caret.
std::optional<field::AXFieldGeometry> ownTextViewGeometry(const SealedTextView& view);
// The same for the key window's focused SealedTextView; none when the focus is elsewhere.
std::optional<field::AXFieldGeometry> focusedOwnTextViewGeometry();
// The selected text of the key window's focused SealedTextView while this application is active,
// with its rectangle while the window is visible; none without a selection or such a view.
std::optional<field::AXSelection> focusedOwnTextViewSelection();

}  // namespace tamsel::app::main_window
