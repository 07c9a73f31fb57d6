#pragma once
// LaunchOverrides: process-wide text overrides of player settings ("player.captions.engine", the
// "player.streaming." knobs, "report"), looked up before the stored settings. The host fills the
// shared table once while it starts, before any player work (for example from launch arguments);
// nothing in the player library writes it. Tests make tables of their own.
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace tamsel::player {

class LaunchOverrides {
 public:
  static LaunchOverrides& shared();

  std::optional<std::string> value(std::string_view key) const;
  void set(std::string key, std::optional<std::string> value);
  std::map<std::string, std::string, std::less<>> values() const;

 private:
  mutable std::mutex lock_;
  std::map<std::string, std::string, std::less<>> values_;
};

}  // namespace tamsel::player
