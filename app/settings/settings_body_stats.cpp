#include "app/settings/settings_body_stats.h"

#include <algorithm>
#include <cstdio>

#include "platform/os/clock.h"

namespace tamsel::app {

std::optional<std::string> SettingsBodyStats::record(std::uint64_t since, std::uint64_t now) {
  const std::uint64_t elapsed = now >= since ? now - since : 0;
  if (windowStart_ == 0) windowStart_ = now;
  count_ += 1;
  totalNs_ += elapsed;
  worstNs_ = std::max(worstNs_, elapsed);
  if (now - windowStart_ < reportEveryNs) return std::nullopt;
  char line[160];
  std::snprintf(line, sizeof line, "SETTINGS: body %lld\u00d7 in %.1f s, items+layout %.1f ms total, worst %.1f ms",
                static_cast<long long>(count_), static_cast<double>(now - windowStart_) / 1e9,
                static_cast<double>(totalNs_) / 1e6, static_cast<double>(worstNs_) / 1e6);
  count_ = 0;
  totalNs_ = 0;
  worstNs_ = 0;
  windowStart_ = now;
  return std::string(line);
}

std::uint64_t SettingsBodyStats::uptimeNs() {
  return static_cast<std::uint64_t>(platform::Clock::monotonic().now().time_since_epoch().count());
}

void SettingsBodyStats::record(std::uint64_t since, const std::function<void(std::string_view)>& log) {
  static SettingsBodyStats shared;  // main thread only, so no lock
  if (auto line = shared.record(since, uptimeNs()); line && log) log(*line);
}

}  // namespace tamsel::app
