#pragma once
// The statistics overlay's shared state: its level (kept by the host under `persistKey`), the level
// a tap of "i" brings back, peeking, the sources shown while Option is held, the folded sections,
// the hovered caption window, developer detail ("stats.developer", read once) and the panel's scale.
// Main thread only; a setter tells its field's observers only when the value changes.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "platform/async/change_signal.h"
#include "platform/defaults/user_defaults.h"

namespace tamsel::player {

class StatsOverlayState {
 public:
  enum class Level { off, compact, full };
  enum class Field { level, lastOn, peeking, sources, folded, hotWindow, developer, scale };

  static std::string_view name(Level level);  // "off", "compact", "full"
  static std::optional<Level> parseLevel(std::string_view text);

  // Restores the level stored under `persistKey` (when one of the three names; not off: lastOn too).
  StatsOverlayState(const platform::UserDefaults& defaults, std::optional<std::string> persistKey);

  Level level() const { return level_; }
  Level lastOn() const { return lastOn_; }
  bool peeking() const { return peeking_; }
  bool sources() const { return sources_; }
  const std::set<int>& folded() const { return folded_; }
  std::optional<std::int64_t> hotWindow() const { return hotWindow_; }
  bool developer() const { return developer_; }
  double scale() const { return scale_; }
  const std::optional<std::string>& persistKey() const { return persistKey_; }
  // 408 points while shown, else 0.
  double occupiedWidth() const { return level_ != Level::off ? 408 : 0; }

  void setLevel(Level level) { change(level_, level, Field::level); }
  void setLastOn(Level level) { change(lastOn_, level, Field::lastOn); }
  void setPeeking(bool peeking) { change(peeking_, peeking, Field::peeking); }
  void setSources(bool sources) { change(sources_, sources, Field::sources); }
  void setFolded(std::set<int> folded) { change(folded_, std::move(folded), Field::folded); }
  void setHotWindow(std::optional<std::int64_t> window) { change(hotWindow_, window, Field::hotWindow); }
  void setDeveloper(bool developer) { change(developer_, developer, Field::developer); }
  void setScale(double scale) { change(scale_, scale, Field::scale); }
  // Folds an open section `n`, opens a folded one: one change of `folded`.
  void toggleSection(int n);

  platform::ChangeSignal<Field>& changes() { return changes_; }

 private:
  template <class T>
  void change(T& stored, T value, Field field) {
    if (stored == value) return;
    stored = std::move(value);
    changes_.tell(field);
  }

  Level level_ = Level::off;
  Level lastOn_ = Level::full;
  bool peeking_ = false;
  bool sources_ = false;
  std::set<int> folded_;
  std::optional<std::int64_t> hotWindow_;
  bool developer_ = false;
  double scale_ = 1.0;
  std::optional<std::string> persistKey_;
  platform::ChangeSignal<Field> changes_;
};

}  // namespace tamsel::player
