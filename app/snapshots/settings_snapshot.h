#pragma once
// SettingsSnapshot: the canary build's snapshot hook. A script of this user posts
// "org.tamsel.debug.settingsSnapshot" with an output path and what to produce; the hook picks the
// one producer the request selects (snapshot_request.h) and lets it write the file. Nothing is
// answered over the notification; the file (and for images a log line) is the whole result. The
// notification layer delivers only posts of this user's processes. Installed once, by the
// application object's last start-up step in canary builds. Main thread.
#include <functional>
#include <map>
#include <optional>
#include <string_view>

#include "app/snapshots/snapshot_request.h"
#include "platform/accessibility/accessibility.h"
#include "platform/accessibility/workspace.h"
#include "platform/async/main_queue.h"
#include "platform/session/distributed_notification_center.h"

namespace tamsel::app::snapshots {

class SettingsSnapshot {
 public:
  // Writes what `request` asks for, then calls `done` (at once or after its capture).
  using Producer = std::function<void(const SnapshotRequest& request, std::function<void()> done)>;

  struct Surroundings {
    platform::session::DistributedNotificationCenter& center;
    platform::MainQueue& main;
    std::map<SnapshotKind, Producer> producers;
    std::function<void(std::string_view)> textLog;  // "APP" lines
  };

  explicit SettingsSnapshot(Surroundings surroundings);
  ~SettingsSnapshot();
  SettingsSnapshot(const SettingsSnapshot&) = delete;
  SettingsSnapshot& operator=(const SettingsSnapshot&) = delete;

  // Registers for the notification; a second call changes nothing. False when the session has no
  // bus to observe (logged).
  bool install();
  // The producers of the text probes over the desktop's Accessibility interface and workspace.
  static std::map<SnapshotKind, Producer> probeProducers(platform::accessibility::Accessibility& ax,
                                                        const platform::accessibility::Workspace& workspace);
  bool installed() const { return token_.has_value(); }

  // One request, as the notification delivers it on the main queue.
  void handle(const platform::session::UserInfo& userInfo);

 private:
  Surroundings surroundings_;
  std::optional<platform::session::ObserverToken> token_;
};

// The request kind's key, for log lines ("modsMenu", "settings page"...).
std::string_view kindName(SnapshotKind kind);

}  // namespace tamsel::app::snapshots
