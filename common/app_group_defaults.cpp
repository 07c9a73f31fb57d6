#include "common/app_group_defaults.h"

#include <cstdio>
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

void logSettingsSetAside() {
  platform::UserDefaults::tellKeptAsideTo([](const platform::UserDefaults::KeptAside& kept) {
    const std::string line = kept.file.string() + " cannot be read (" + kept.reason + "); set aside as " + kept.aside.string() +
                             ", its settings start from their defaults";
    TamselLog::write("SETTINGS", line);
    std::fprintf(stderr, "Tamsel: %s\n", line.c_str());
  });
}

}  // namespace tamsel::common
