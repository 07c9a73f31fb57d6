#pragma once
// StatusBarController: the application's tray item. Its glyph follows the application state (the
// model downloading, loading, warming up or failed, dictations recorded for reports, a dictation
// running) and a click opens the menu-bar panel under it; a second click, Escape, a click in another
// application or the panel losing activation close it, and so does the request to open the main
// window, which it then opens. The item shows while Appearance::showInMenuBar is on, read again on
// Appearance::changedNotification. Main thread.
//
// The glyph is drawn again only when the busy pulse starts or stops, the recording switch or the
// dictating state changes, the state calls for another drawing than the one shown, or the pulse
// ticks (30 a second, only while the model is busy).
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/windows/main_window.h"
#include "app/windows/menu_bar_panel.h"
#include "app/windows/status_glyph.h"
#include "platform/accessibility/workspace.h"
#include "platform/defaults/user_defaults.h"
#include "platform/session/notification_center.h"
#include "platform/ui/frame_ticker.h"
#include "platform/ui/tray_item.h"

namespace tamsel::app::windows {

class StatusBarController {
 public:
  static constexpr double pulseStep = 1.0 / 30;

  struct Surroundings {
    std::weak_ptr<AppState> appState;
    platform::session::NotificationCenter& center;
    platform::MainQueue& main;
    // The busy pulse's clock.
    platform::Clock& clock;
    platform::UserDefaults& standard;
    MainWindow& windows;
    platform::ui::TrayItem& tray;
    std::function<void(std::string_view)> textLog;
    // The clicks in other applications; none leaves the panel's loss of activation alone.
    platform::accessibility::Workspace* workspace = nullptr;
    // The panel's view; a placeholder until the menu-bar view registers its own.
    std::function<QWidget*(AppState&)> panelContent = {};
    // The mark's image name (MenuBarMark::name()).
    std::string markName;
  };

  explicit StatusBarController(Surroundings surroundings);
  ~StatusBarController();
  StatusBarController(const StatusBarController&) = delete;
  StatusBarController& operator=(const StatusBarController&) = delete;

  void updateIcon();
  void handleClick();
  void showPanel();
  void closePanel();

  MenuBarPanel* panel() const { return panel_.get(); }
  double animationProgress() const { return animationProgress_; }
  double busyPulsePhase() const { return busyPulsePhase_; }
  bool pulsing() const { return pulse_.running(); }
  // How many times the glyph was drawn, and the last drawing.
  int renders() const { return renders_; }
  const StatusGlyph& glyph() const { return glyph_; }

 private:
  void renderIcon();
  StatusInputs inputs(const AppState& state) const;
  static bool sameDrawing(const StatusGlyph& a, const StatusGlyph& b);
  void positionPanel();
  void applyVisibility();
  std::optional<QImage> baseGlyph() const;

  Surroundings s_;
  std::unique_ptr<MenuBarPanel> panel_;
  std::optional<std::uint64_t> globalMonitor_;
  double animationProgress_ = 0;
  platform::ui::FrameTicker pulse_;
  double busyPulsePhase_ = 0;
  std::optional<bool> shownRecordingDot_;
  int renders_ = 0;
  StatusGlyph glyph_;
  std::vector<platform::session::ObserverToken> observers_;
  // Cleared when the controller goes: what is still queued for it finds it gone.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace tamsel::app::windows
