#include "app/snapshots/settings_snapshot.h"

#include <string>

#include "app/settings/views/rows/mod_row.h"
#include "app/snapshots/accessibility_dump.h"
#include "app/snapshots/caret_sources.h"

namespace tamsel::app::snapshots {

std::string_view kindName(SnapshotKind kind) {
  switch (kind) {
    case SnapshotKind::headerPreview: return "headerPreview";
    case SnapshotKind::notice: return "notice";
    case SnapshotKind::modsMenu: return "modsMenu";
    case SnapshotKind::axDump: return "axDump";
    case SnapshotKind::caretSources: return "caretSources";
    case SnapshotKind::liveOverview: return "liveOverview";
    case SnapshotKind::scratchpadProbe: return "scratchpadProbe";
    case SnapshotKind::indicator: return "indicator";
    case SnapshotKind::overview: return "overview";
    case SnapshotKind::word: return "word";
    case SnapshotKind::settingsPage: return "settings page";
  }
  return "?";
}

SettingsSnapshot::SettingsSnapshot(Surroundings surroundings) : surroundings_(std::move(surroundings)) {}

SettingsSnapshot::~SettingsSnapshot() {
  if (token_) surroundings_.center.removeObserver(*token_);
}

bool SettingsSnapshot::install() {
  if (token_) return true;
  auto token = surroundings_.center.addObserver(
      std::string(settingsSnapshotNotification), platform::session::deliverOn(surroundings_.main),
      [this](const platform::session::Notification& notification) { handle(notification.userInfo); });
  if (!token) {
    surroundings_.textLog("SETTINGS: snapshot hook not installed: " + token.error().description());
    return false;
  }
  token_ = *token;
  return true;
}

std::map<SnapshotKind, SettingsSnapshot::Producer> SettingsSnapshot::probeProducers(
    platform::accessibility::Accessibility& ax, const platform::accessibility::Workspace& workspace) {
  return {
      {SnapshotKind::axDump,
       [&ax, &workspace](const SnapshotRequest& request, std::function<void()> done) {
         dumpAccessibility(ax, workspace, request.axDump, request.path);
         done();
       }},
      {SnapshotKind::caretSources,
       [&ax](const SnapshotRequest& request, std::function<void()> done) {
         probeCaretSources(ax, request.path);
         done();
       }},
  };
}

void SettingsSnapshot::handle(const platform::session::UserInfo& userInfo) {
  auto request = parseSnapshotRequest(userInfo);
  if (!request) return;
  // Every request but a header preview shows the settings' mods row for its pack, or the loaded one.
  const bool pagesPack = request->kind != SnapshotKind::headerPreview;
  if (pagesPack) settings_rows::ModRow::previewPackID() = request->modsPack;
  const bool resetsPack = request->kind == SnapshotKind::modsMenu || request->kind == SnapshotKind::settingsPage;
  auto done = [resetsPack] {
    if (resetsPack) settings_rows::ModRow::previewPackID().reset();
  };
  auto producer = surroundings_.producers.find(request->kind);
  if (producer == surroundings_.producers.end() || !producer->second) {
    surroundings_.textLog("SETTINGS: snapshot " + std::string(kindName(request->kind)) + " is not built into this build");
    done();
    return;
  }
  producer->second(*request, std::move(done));
}

}  // namespace tamsel::app::snapshots
