#pragma once
// The setup's permissions step: one row per need (Microphone, Accessibility), each with its status
// icon, explanation, action and live detail. The microphone row carries the device picker and the
// level meter once access is allowed, so the user can check the microphone at once. The rows hold no
// state: each change of the grants or devices draws them afresh from the state. Main thread.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <QWidget>

#include "app/settings/views/pages/system_settings.h"
#include "app/runtime_records/runtime_readiness.h"
#include "platform/async/executor.h"
#include "platform/async/task.h"
#include "platform/os/clock.h"

class QLabel;
class QVBoxLayout;

namespace tamsel::app {
class AppState;
enum class AppStateField;
}  // namespace tamsel::app

namespace tamsel::app::main_window {
class OverviewMeter;
}

namespace tamsel::app::onboarding_views {

enum class PermissionState { missing, granted, blocked };
PermissionState microphoneState(MicrophoneAuthorization authorization);
// A refused trust looks like one not yet granted: never blocked.
PermissionState accessibilityState(AccessibilityTrust trust);

// The common row frame: the status icon, the title with its explanation and detail, and on the
// trailing side the done label (granted) or the action.
QWidget* permissionRow(const QString& title, const QString& explanation, PermissionState state,
                       std::optional<QString> doneLabel, QWidget* action, QWidget* detail, QWidget* parent);

class PermissionsStep : public QWidget {
 public:
  struct Services {
    platform::async::Executor main;
    // Opens the desktop's own settings pages.
    settings_pages::SystemSettings::Opener openURL;
    std::function<void(std::string_view)> textLog;
    // The input method's row; none: no row.
    class InputMethodEnabler* inputMethod = nullptr;
    platform::Clock* clock = nullptr;  // the waiting phase's elapsed seconds
    std::function<void()> logOut;
    std::function<bool()> logOutFailed;  // the last log-out request was refused
    std::string website;
    // "Copy diagnostics": the action, and whether the text was just copied ("Copied").
    std::function<void()> copyDiagnostics;
    std::function<bool()> diagnosticsCopied;
    // Each drawing's first row that still needs the user (once all three are done, the one that
    // needed the user last; none on a first drawing with all done): the page keeps it in sight.
    std::function<void(QWidget*)> reveal;
  };
  PermissionsStep(AppState& state, Services services, QWidget* parent = nullptr);
  ~PermissionsStep() override;

  void requestMicrophone();
  void requestAccessibility();
  // Draws the rows afresh (their inputs changed).
  void rebuild();

 private:
  void changed(AppStateField field);
  QWidget* inputMethodRow();
  QWidget* diagnosticsButton(QWidget* parent);
  QWidget* microphoneRow();
  QWidget* accessibilityRow();
  // The consent hint's waiting seconds, redrawn each second on the clock while it is shown.
  QString waitingText() const;
  platform::async::Async<void> tickWaiting();

  AppState& state_;
  Services services_;
  QVBoxLayout* rows_ = nullptr;
  // The row that needed the user last (-1: none yet).
  int lastPending_ = -1;
  main_window::OverviewMeter* meter_ = nullptr;
  // The microphone's settings page was asked for and nothing opened it: the row explains instead.
  bool noPrivacyPage_ = false;
  std::uint64_t observer_ = 0;
  QLabel* waitingLine_ = nullptr;
  std::optional<platform::async::Task<void>> waitingTick_;
};

}  // namespace tamsel::app::onboarding_views
