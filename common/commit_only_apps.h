#pragma once
// The applications that receive dictated text as real text only, never as marked text (terminals,
// whose marked text would reach the shell): the list stored under "dictation.commitOnlyApps" in the
// app-group defaults suite, or the built-in one when nothing is stored or the suite cannot be
// opened. A stored list is used as it stands, an empty one too. Both programs read it per use.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tamsel::platform {
class UserDefaults;
}

namespace tamsel::common {

struct CommitOnlyApps {
  static constexpr std::string_view key = "dictation.commitOnlyApps";
  // One entry: the application id of the usual terminal on this platform, GNOME Terminal.
  static std::vector<std::string> builtIn();

  // The list in `suite`; the built-in list without a suite or when the key holds no list of texts.
  static std::vector<std::string> list(const platform::UserDefaults* suite);
  // Whether the application is in the list; false for an absent or empty id.
  static bool contains(const std::optional<std::string>& bundleIdentifier, const platform::UserDefaults* suite);

  // The same on the app-group suite of this build.
  static std::vector<std::string> list();
  static bool contains(const std::optional<std::string>& bundleIdentifier);
};

}  // namespace tamsel::common
