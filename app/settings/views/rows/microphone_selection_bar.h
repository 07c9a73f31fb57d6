#pragma once
// MicrophoneSelectionBar: the row of "audio.selection": how many microphones are checked and the bulk
// actions "Move to Top", "Keep Open", "Don't Keep Open", "To Graveyard" and "Cancel" (also Escape).
// Main thread.
#include <string>
#include <vector>

#include <QWidget>

namespace tamsel::app {

class AppState;
class MicrophoneSelection;

class MicrophoneSelectionBar : public QWidget {
 public:
  // `selected`: the checked UIDs of the current priority order, in that order.
  MicrophoneSelectionBar(AppState& appState, std::vector<std::string> selected, MicrophoneSelection& selection,
                         QWidget* parent = nullptr);
};

}  // namespace tamsel::app
