#pragma once
// The help section's setup status: one row per prerequisite (the pack loaded, microphone access,
// Accessibility access, the input method installed, turned on and connected) with a status icon, a
// title, a detail and, where the user can act, one remedy. Every value is derived from the app state
// on each redraw, and the row redraws whenever one it reads changes. ReconnectButton asks for the
// input method's registration again, disabled exactly while that call runs. Main thread.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <QWidget>

#include "app/bridge/installation/tamsel_input_setup_result.h"
#include "platform/async/task.h"

class QLabel;
class QPushButton;

namespace tamsel::app {
class AppState;
}

namespace tamsel::app::settings_rows {

class SetupStatusRow : public QWidget {
 public:
  enum class Kind { model, microphone, accessibility, inputMethod };
  struct State {
    bool ok = false;
    bool failed = false;  // neither: pending
    std::string detail;
    bool operator==(const State&) const = default;
  };
  // The remedy offered: its title and what it does.
  struct Action {
    std::string title;
    std::function<void()> perform;
  };
  struct Services {
    platform::async::Executor main;
    // Opens a settings page of the desktop ("Privacy Settings…").
    std::function<void(std::string_view url)> openSettings;
    // The outcome of the last input-method setup (none before one ran): a failure that setup could
    // not get past (no IBus daemon, say) is shown in its own words in place of "setup turns it on".
    std::function<std::optional<bridge::installation::TamselInputSetupResult>()> lastInputMethodSetup;
  };

  SetupStatusRow(AppState& appState, Kind kind, Services services, QWidget* parent = nullptr);
  ~SetupStatusRow() override;

  std::string title() const;
  State state() const;
  std::optional<Action> action();
  // "checkmark.circle.fill", "exclamationmark.circle.fill" or "circle.dotted".
  std::string icon() const;

 private:
  void redraw();
  AppState& appState_;
  Kind kind_;
  Services s_;
  std::uint64_t observer_ = 0;
  std::optional<platform::async::Task<void>> request_;
};

class ReconnectButton : public QWidget {
 public:
  struct Services {
    platform::async::Executor main;
    // The input-method client's registration, asked with allowForce false; it logs its own outcome.
    std::function<platform::async::Async<bridge::installation::TamselInputSetupResult>(bool allowForce)> ensureIMERegistered;
    std::function<void(std::string_view)> log;  // one "APP" line of the text log
  };
  explicit ReconnectButton(Services services, QWidget* parent = nullptr);
  ~ReconnectButton() override;

  bool reconnecting() const { return reconnecting_; }
  QPushButton& button() const { return *button_; }
  void startReconnect();

 protected:
  void hideEvent(QHideEvent* event) override;

 private:
  void stop();
  void refresh();
  Services s_;
  QPushButton* button_;
  bool reconnecting_ = false;
  std::optional<platform::async::Task<void>> reconnectTask_;
};

}  // namespace tamsel::app::settings_rows
