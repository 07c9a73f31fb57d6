#include "app/app/settings_url_service.h"

#include <cerrno>
#include <cstring>
#include <iostream>

#include <unistd.h>

#include "app/settings/session_entries.h"

namespace tamsel::app {

std::optional<int> runOpenURLIfRequested(std::span<const std::string> arguments) {
  if (arguments.size() < 3 || arguments[1] != "open") return std::nullopt;
  const std::string& url = arguments[2];
  if (auto bus = platform::session::SessionBus::connectToSession(platform::Clock::monotonic(), std::chrono::seconds(5))) {
    if (platform::session::TextService::call(*bus, settingsURLServiceName(), url)) return 0;
  }
  // Nobody runs (or there is no bus): this process becomes the program, the URL its launch argument.
  const char* program = "/proc/self/exe";
  const char* argv[] = {arguments[0].c_str(), url.c_str(), nullptr};
  ::execv(program, const_cast<char* const*>(argv));
  std::cerr << "Tamsel open: cannot start Tamsel: " << std::strerror(errno) << "\n";
  return 1;
}

}  // namespace tamsel::app
