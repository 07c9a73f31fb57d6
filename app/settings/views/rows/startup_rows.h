#pragma once
// The start-up switches: launch at login (LaunchAtLogin over the XDG autostart entry), the menu-bar
// and Dock presence (AppearanceRow, both rows sharing the detail shown when both are off) and the
// updater's automatic checks (AutoUpdateRow). LaunchAtLogin shows a choice at once and applies it off
// the main thread; the status read afterwards decides the switch, so a change that failed moves the
// switch back by itself. Main thread.
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include <QWidget>

#include "app/views/kit/appearance.h"
#include "platform/async/task.h"
#include "platform/base/listeners.h"
#include "platform/defaults/user_defaults.h"
#include "platform/session/login_item.h"
#include "platform/session/notification_center.h"
#include "platform/session/software_updater.h"

class QCheckBox;

namespace tamsel::app::settings_rows {

class LaunchAtLogin {
 public:
  struct Services {
    platform::async::Executor main;
    platform::session::LoginItem& item;          // touched off the main thread only
    std::function<void(std::string_view)> log;   // one "APP" line of the text log
  };
  // The process's one object, made by the first call; later calls' services are ignored.
  static LaunchAtLogin& shared(Services services);
  explicit LaunchAtLogin(Services services);

  bool enabled() const { return held_->enabled; }
  // Shows `on` at once, then registers or unregisters in the background and follows the status read.
  void set(bool on);
  // Reads the status in the background (the settings window does so each time it is shown).
  void refresh();
  std::uint64_t observe(std::function<void()> listener) { return held_->listeners.add(std::move(listener)); }
  void removeObserver(std::uint64_t token) { held_->listeners.remove(token); }

 private:
  struct Held {
    bool enabled = false;
    platform::Listeners<> listeners;
    void assign(bool value) {
      if (value == enabled) return;
      enabled = value;
      listeners.tell();
    }
  };
  void follow(std::function<void()> change);
  Services services_;
  std::shared_ptr<Held> held_ = std::make_shared<Held>();
};

class LaunchAtLoginRow : public QWidget {
 public:
  explicit LaunchAtLoginRow(LaunchAtLogin& launch, QWidget* parent = nullptr);
  ~LaunchAtLoginRow() override;
  QCheckBox& toggle() const { return *toggle_; }

 private:
  LaunchAtLogin& launch_;
  QCheckBox* toggle_;
  std::uint64_t observer_ = 0;
};

// The tray icon's switch. The Dock's switch has no row: a taskbar shows every open window here,
// so "in the Dock" has no setting of its own on Linux.
class AppearanceRow : public QWidget {
 public:
  static constexpr std::string_view offDetail = "With it off, open Tamsel from your applications menu to get back here.";
  struct Services {
    views::Appearance& appearance;
    const platform::UserDefaults& standard;
    platform::session::NotificationCenter& center;
    platform::session::DeliveryQueue onMain;
  };
  explicit AppearanceRow(Services services, QWidget* parent = nullptr);
  ~AppearanceRow() override;
  QCheckBox& toggle() const { return *toggle_; }
  std::optional<std::string> detail() const;

 private:
  void reread();
  Services s_;
  bool menuBar_ = true;
  QCheckBox* toggle_ = nullptr;
  QWidget* line_ = nullptr;
  platform::session::ObserverToken observer_{};
};

class AutoUpdateRow : public QWidget {
 public:
  explicit AutoUpdateRow(platform::session::SoftwareUpdater& updater, QWidget* parent = nullptr);
  QCheckBox& toggle() const { return *toggle_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  platform::session::SoftwareUpdater& updater_;
  QCheckBox* toggle_;
};

}  // namespace tamsel::app::settings_rows
