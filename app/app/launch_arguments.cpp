#include "app/app/launch_arguments.h"

#include <algorithm>

namespace tamsel::app {

LaunchKind launchKind(std::span<const std::string> arguments,
                      const std::function<const char*(const char*)>& environment) {
  const char* autostart = environment("DESKTOP_AUTOSTART_ID");
  if (autostart != nullptr && *autostart != '\0') return {"login", "DESKTOP_AUTOSTART_ID"};
  if (arguments.size() > 1 && std::ranges::find(arguments.subspan(1), "--autostart") != arguments.end()) {
    return {"login", "--autostart"};
  }
  return {"user", "none"};
}

std::vector<std::string> settingsURLs(std::span<const std::string> arguments, std::string_view scheme) {
  std::vector<std::string> routed;
  for (const std::string& argument : arguments.size() > 1 ? arguments.subspan(1) : std::span<const std::string>{}) {
    const std::string_view url = argument;
    if (!url.starts_with(scheme) || url.substr(scheme.size()).substr(0, 3) != "://") continue;
    const std::string_view rest = url.substr(scheme.size() + 3);
    const std::string_view host = rest.substr(0, rest.find_first_of("/?#"));
    if (host == "settings") routed.push_back(argument);
  }
  return routed;
}

bool openSettingsLink(std::string_view url, std::string_view scheme, SettingsNavigator& navigator, PagesOpener& pages,
                      const std::function<void(std::string_view)>& log) {
  const std::string text(url);
  if (settingsURLs(std::vector<std::string>{"", text}, scheme).empty() || !navigator.handle(text)) return false;
  if (log) log("SETTINGS WINDOW: link " + text.substr(0, text.find_first_of("?#")));
  pages.open();
  return true;
}

}  // namespace tamsel::app
