#pragma once
// DebugPanel: the floating debug window over the debug overlay, governed by the state's debugEnabled
// ("ui.debugOverlayEnabled"). An always-on-top tool window, titled "Tamsel Debug", closable and
// resizable, shown near the top-right corner of the screen's available area without taking the
// focus; once brought forward, Escape and Ctrl+W close it. Opening it while it is open changes nothing
// (not even its place); closing the window turns
// the setting off, so a panel the user closed stays closed at the next start. Main thread.
#include <memory>

#include <QPointer>
#include <QWidget>

namespace tamsel::app {
class AppState;
}

namespace tamsel::app::debug {

class DebugPanel {
 public:
  static constexpr QSize contentSize{260, 200};
  static constexpr const char* title = "Tamsel Debug";

  // The process's controller.
  static DebugPanel& shared();
  DebugPanel() = default;
  ~DebugPanel();
  DebugPanel(const DebugPanel&) = delete;
  DebugPanel& operator=(const DebugPanel&) = delete;

  // Opens the panel unless one is open.
  void show(AppState& state);
  // At start-up: a panel open at the last quit (its setting still on) comes back.
  void showIfEnabled(AppState& state);
  // Closes the open panel, if any (which turns the setting off), and forgets it.
  void close();
  // The open panel's window; none when closed.
  QWidget* panel() const { return panel_; }

 private:
  friend class PanelWindow;
  // The window is about to close.
  void windowWillClose();

  QPointer<QWidget> panel_;
  std::weak_ptr<AppState> appState_;
};

}  // namespace tamsel::app::debug
