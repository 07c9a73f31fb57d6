#pragma once
// CaptionMenu: what a host needs to build its own caption menu from the player model (the entries,
// "Swap Caption Lines", "Streaming Captions (Developer)"); the player window's "Captions" menu.
// CaptionDownload: the observable state of the captions model's download, which its downloader
// drives and the player's caption notice reads. Main thread; no Qt.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/async/change_signal.h"
#include "player/model/player_model.h"

namespace tamsel::player::screen {

namespace CaptionMenu {
struct Entry {
  std::string name;
  std::optional<std::string> detail{};
  std::optional<CaptionChoice> choice{};
  bool operator==(const Entry&) const = default;
  // "name (detail)", or the name alone.
  std::string title() const { return detail ? name + " (" + *detail + ")" : name; }
};
inline constexpr std::string_view swapTitle = "Swap Caption Lines";
inline constexpr std::string_view streamingTitle = "Streaming Captions (Developer)";

// The caption names' menu over the model's preferred languages; absent entries are separators.
std::vector<std::optional<Entry>> entries(const PlayerModel& model);
// Whether the current choice shows two lines (a dual translation, or a layered one with a second line).
bool canSwap(const PlayerModel& model);
void swap(PlayerModel& model);
bool isStreaming(const PlayerModel& model);
void toggleStreaming(PlayerModel& model);
}  // namespace CaptionMenu

class CaptionDownload {
 public:
  enum class Field { fraction, stalledInOtherApp };
  static CaptionDownload& shared();

  const std::optional<double>& fraction() const { return fraction_; }
  bool stalledInOtherApp() const { return stalled_; }
  platform::ChangeSignal<Field>& changes() { return changes_; }

  void began();
  void update(double fraction);
  void finished();
  void otherAppStalled();

 private:
  void set(std::optional<double> fraction, bool stalled);
  std::optional<double> fraction_;
  bool stalled_ = false;
  platform::ChangeSignal<Field> changes_;
};

}  // namespace tamsel::player::screen
