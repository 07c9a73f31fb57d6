#include "common/commit_only_apps.h"

#include <algorithm>

#include "common/app_group_defaults.h"
#include "platform/defaults/user_defaults.h"

namespace tamsel::common {

std::vector<std::string> CommitOnlyApps::builtIn() { return {"org.gnome.Terminal"}; }

std::vector<std::string> CommitOnlyApps::list(const platform::UserDefaults* suite) {
  if (!suite) return builtIn();
  auto stored = suite->stringArrayForKey(key);
  return stored ? *stored : builtIn();
}

bool CommitOnlyApps::contains(const std::optional<std::string>& bundleIdentifier, const platform::UserDefaults* suite) {
  if (!bundleIdentifier || bundleIdentifier->empty()) return false;
  auto apps = list(suite);
  return std::find(apps.begin(), apps.end(), *bundleIdentifier) != apps.end();
}

std::vector<std::string> CommitOnlyApps::list() { return list(appGroupDefaults().get()); }

bool CommitOnlyApps::contains(const std::optional<std::string>& bundleIdentifier) {
  return contains(bundleIdentifier, appGroupDefaults().get());
}

}  // namespace tamsel::common
