#include "common/commit_only_apps.h"

#include <algorithm>

#include "common/tamsel_identity.h"
#include "platform/defaults/user_defaults.h"

namespace tamsel::common {

namespace {
const platform::UserDefaults* appGroupSuite() {
  static const auto suite = platform::UserDefaults::open(TamselIdentity::appGroup(), platform::Clock::monotonic());
  return suite ? suite->get() : nullptr;
}
}  // namespace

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

std::vector<std::string> CommitOnlyApps::list() { return list(appGroupSuite()); }

bool CommitOnlyApps::contains(const std::optional<std::string>& bundleIdentifier) {
  return contains(bundleIdentifier, appGroupSuite());
}

}  // namespace tamsel::common
