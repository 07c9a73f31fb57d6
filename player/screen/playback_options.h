#pragma once
// The player's one menu of playback commands and options: the picture's context menu and the
// transport's options menu show the same items. The items are built as plain values from the model
// (titles, symbols, checks, enabled states, actions), so their order and states are tested without a
// menu; `fillMenu` turns them into a QMenu. Also the names the menus give audio streams and speeds.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "player/media/stream_info.h"
#include "player/session/track_languages.h"

class QMenu;

namespace tamsel::player {
class PlayerModel;
}

namespace tamsel::player::screen {

struct MenuItem {
  enum class Kind { action, separator, submenu };
  Kind kind = Kind::action;
  std::string title{};
  std::string symbol{};
  bool enabled = true;
  std::optional<bool> checked{};  // set: a checkable item
  std::optional<std::string> shortcut{};  // a key sequence ("Backspace")
  std::function<void()> action{};
  std::vector<MenuItem> children{};  // a submenu's items
};

// What the screen lends the menu besides the model.
struct MenuContext {
  std::function<void()> search;  // empty: no "Search…"
  std::function<void()> back;    // empty: no "Back to Library"
  bool fullScreen = false;
  std::function<void()> toggleFullScreen;
  std::function<void()> airPlay;         // opens the AirPlay consent
  std::function<void()> airPlayCompatibility;  // the consent for the server's compatibility stream
  std::function<void()> audioSubtitles;  // opens the audio and subtitles panel
};

std::vector<MenuItem> contextMenuItems(const std::shared_ptr<PlayerModel>& model, const MenuContext& context);
void fillMenu(QMenu& menu, const std::vector<MenuItem>& items);

inline constexpr float playbackSpeeds[] = {0.5F, 0.75F, 1, 1.25F, 1.5F, 2};

// "E-AC-3", "AAC", "SubRip", "WebVTT", …, one name for each format whatever its code; any other
// codec upper-cased.
std::string codecName(const std::string& codec);
// The codec's name and the channel layout: "E-AC-3 5.1", "AAC stereo", "FLAC 4 ch".
std::string audioDetail(const StreamInfo& stream);
// "0.5×", "1×", "1.25×" in the current locale.
std::string speedName(float speed);
using LanguageNamer = std::function<std::optional<std::string>(const std::string& code)>;
// The audio stream's name: its language (or the confidently heard one, " (heard)"), "Track <n>"
// without one, the role suffixes, and the title unless it only repeats the language.
std::string audioName(const StreamInfo& stream, const std::optional<TrackLanguage>& detected,
                      const LanguageNamer& namer);
std::string audioName(const StreamInfo& stream, const std::optional<TrackLanguage>& detected);

}  // namespace tamsel::player::screen
