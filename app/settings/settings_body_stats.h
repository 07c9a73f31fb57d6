#pragma once
// SettingsBodyStats: how long the settings window spends collecting its items and laying them out,
// logged at most once per 2 s of evaluations as
// "SETTINGS: body N× in S s, items+layout T ms total, worst W ms". Main thread only.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tamsel::app {

class SettingsBodyStats {
 public:
  static constexpr std::uint64_t reportEveryNs = 2'000'000'000;

  // One evaluation that began at `since` and ended at `now` (monotonic nanoseconds); the line to log
  // when the reporting window is over, none otherwise.
  std::optional<std::string> record(std::uint64_t since, std::uint64_t now);

  // The process's counters, shared by every settings window: records up to the monotonic clock's
  // now and hands the line to `log` (the program's text log, "APP").
  static void record(std::uint64_t since, const std::function<void(std::string_view)>& log);
  // The monotonic uptime in nanoseconds, as `since` takes it.
  static std::uint64_t uptimeNs();

 private:
  std::uint64_t windowStart_ = 0;
  std::int64_t count_ = 0;
  std::uint64_t totalNs_ = 0;
  std::uint64_t worstNs_ = 0;
};

}  // namespace tamsel::app
