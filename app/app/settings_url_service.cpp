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
  auto& clock = platform::Clock::monotonic();
  if (auto bus = platform::session::SessionBus::connectToSession(clock, std::chrono::seconds(5))) {
    const auto name = settingsURLServiceName();
    auto called = platform::session::TextService::call(*bus, name, url);
    if (called) return 0;
    // No answer while the name is held: a Tamsel is running but stopped or too busy. A start in its
    // place would not reach it either and would run as a second program on the same folders. The
    // call has gone out, so the running one may still open the link once it gets to it.
    if (called.error().errorName.empty() && !platform::session::TextService::waitForRelease(*bus, name.busName, clock, {})) {
      std::cerr << "Tamsel open: the running Tamsel did not answer in time; it may still open the link ("
                << called.error().description() << ").\n";
      return 1;
    }
  }
  // Nobody runs (or there is no bus): this process becomes the program, the URL its launch argument.
  const char* program = "/proc/self/exe";
  const char* argv[] = {arguments[0].c_str(), url.c_str(), nullptr};
  ::execv(program, const_cast<char* const*>(argv));
  std::cerr << "Tamsel open: cannot start Tamsel: " << std::strerror(errno) << "\n";
  return 1;
}

}  // namespace tamsel::app
