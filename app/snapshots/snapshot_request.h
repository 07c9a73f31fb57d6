#pragma once
// What a snapshot request asks for: the user information of the canary hook's notification
// "org.tamsel.debug.settingsSnapshot", read into the output file and the one thing to produce. A
// "presence" key counts whatever its value ("false", "0" and "" included); the notification layer
// carries text values only, so a key whose value was no text never arrives and counts as absent.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/onboarding/lessons.h"
#include "platform/session/notification.h"

namespace tamsel::app::snapshots {

inline constexpr std::string_view settingsSnapshotNotification = "org.tamsel.debug.settingsSnapshot";

// In the order the hook tries them: a header preview answers alone, then the first key set wins,
// and without any the settings page is drawn.
enum class SnapshotKind {
  headerPreview,
  notice,
  modsMenu,
  axDump,
  caretSources,
  liveOverview,
  scratchpadProbe,
  indicator,
  overview,
  word,
  settingsPage,
};

struct SnapshotRequest {
  std::filesystem::path path;
  SnapshotKind kind = SnapshotKind::settingsPage;
  std::string headerPreview;
  std::string notice;
  std::vector<std::string> buttons;  // "|"-separated, empty pieces dropped, not trimmed
  std::optional<std::string> modsPack;
  std::string axDump;  // bundle identifier, desktop-entry name or pid
  std::optional<LessonID> lesson;
  int step = 0;  // a decimal "step", else 0
  std::string word;
  std::optional<std::filesystem::path> take;
  bool confirmRemove = false;
  bool operator==(const SnapshotRequest&) const = default;
};

// None without a "path": such a request is ignored.
std::optional<SnapshotRequest> parseSnapshotRequest(const platform::session::UserInfo& userInfo);

}  // namespace tamsel::app::snapshots
