#include "common/app_group_defaults.h"

#include <mutex>

#include "common/tamsel_log.h"

namespace tamsel::common {

std::shared_ptr<platform::UserDefaults> appGroupDefaults() {
  static std::mutex lock;
  static std::shared_ptr<platform::UserDefaults> suite;
  std::lock_guard guard(lock);
  if (!suite) {
    if (auto opened = platform::UserDefaults::open(TamselLog::appGroup(), platform::Clock::monotonic())) suite = *opened;
  }
  return suite;
}

}  // namespace tamsel::common
