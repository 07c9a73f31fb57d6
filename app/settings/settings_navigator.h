#pragma once
// Where the settings window is asked to go: the item to reveal (`target`) or the search to show
// (`query`), and a revision that every navigation raises, so that asking twice for one item
// reveals it twice. The window reveals the target when the revision changes. Main thread.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/listeners.h"

namespace tamsel::app {

class SettingsNavigator {
 public:
  std::optional<std::string> target;
  std::optional<std::string> query;
  std::int64_t revision = 0;

  // Reveals `id` (also when it is the current target).
  void navigate(std::string id);

  // A settings link "<scheme>://settings/<item path>[?q=<search>]": the path after the leading
  // "/" becomes the target; without a path the query item "q" becomes the search; without either
  // the target is "audio". False (nothing changes) for a link whose host is not "settings", or
  // text that is not a URL (a broken escape, a space).
  bool handle(std::string_view url);

  // Listeners hear every raised revision (the settings window consumes the request then).
  std::uint64_t addListener(std::function<void()> listener) { return listeners_.add(std::move(listener)); }
  void removeListener(std::uint64_t token) { listeners_.remove(token); }

 private:
  void raise();
  platform::Listeners<> listeners_;
};

}  // namespace tamsel::app
