#pragma once
// The snapshot hook's live main-window image: the main window as the user sees it, with the floating
// panels in front of it (the dictation indicator among them), composed from this application's own
// window grabs at their places on the desktop, never from a screen capture. The picture covers the
// window and 40 points on every side, at the window's device pixel ratio. Main thread.
#include <filesystem>
#include <functional>
#include <string_view>

class QWidget;

namespace tamsel::app::snapshots {

inline constexpr int liveOverviewMargin = 40;

// The visible main window by its name (visibleMainWindow), else the first visible top-level titled
// "Tamsel"; none when neither is there.
QWidget* visibleOverviewWindow();

// Writes `file` and logs "SETTINGS: live snapshot written", or logs "SETTINGS: live snapshot found no
// Overview window" and writes nothing. A failed write is ignored.
void renderLiveOverview(const std::filesystem::path& file, const std::function<void(std::string_view)>& textLog);

}  // namespace tamsel::app::snapshots
