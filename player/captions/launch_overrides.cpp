#include "player/captions/launch_overrides.h"

namespace tamsel::player {

LaunchOverrides& LaunchOverrides::shared() {
  static LaunchOverrides* overrides = new LaunchOverrides();
  return *overrides;
}

std::optional<std::string> LaunchOverrides::value(std::string_view key) const {
  const std::scoped_lock hold(lock_);
  const auto found = values_.find(key);
  if (found == values_.end()) return std::nullopt;
  return found->second;
}

void LaunchOverrides::set(std::string key, std::optional<std::string> value) {
  const std::scoped_lock hold(lock_);
  if (value)
    values_[std::move(key)] = std::move(*value);
  else
    values_.erase(key);
}

std::map<std::string, std::string, std::less<>> LaunchOverrides::values() const {
  const std::scoped_lock hold(lock_);
  return values_;
}

}  // namespace tamsel::player
