#include "platform/input_sources/input_sources.h"

#include <algorithm>

namespace tamsel::platform::input_sources {

std::vector<InputSource> InputSources::list(std::optional<std::string_view> bundleID, bool includeAllInstalled) const {
  auto sources = all();
  std::erase_if(sources, [&](const InputSource& source) {
    return (bundleID && source.bundleID != *bundleID) || (!includeAllInstalled && !source.enabled);
  });
  return sources;
}

void InputSources::deliver(const sim::DeskEvent& event) {
  auto sources = all();
  auto source = std::find_if(sources.begin(), sources.end(), [&](const auto& s) { return s.sourceID == event.sourceID; });
  bool keyboard = source != sources.end() && source->isKeyboardLayout();
  session::UserInfo info{{"sourceID", event.sourceID}};
  if (event.name == sim::DeskEvents::enabledInputSourcesChanged) {
    center_.post(keyboard ? InputSourceNotifications::enabledKeyboardInputSourcesChanged
                          : InputSourceNotifications::enabledNonKeyboardInputSourcesChanged,
                 info);
  } else if (event.name == sim::DeskEvents::selectedInputSourceChanged) {
    center_.post(InputSourceNotifications::selectedKeyboardInputSourceChanged, info);
  }
}

}  // namespace tamsel::platform::input_sources
