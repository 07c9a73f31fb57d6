#include "app/app/input_method_select_command.h"

#include <cstdlib>
#include <iostream>

#include "app/app/backend_settings.h"
#include "app/bridge/installation/input_method_control.h"
#include "common/tamsel_identity.h"
#include "platform/async/serial_queue.h"
#include "platform/desktop/desktop.h"
#include "platform/session/notification_center.h"

namespace tamsel::app {

std::optional<int> runInputMethodSelectIfRequested(std::span<const std::string> arguments) {
  if (arguments.size() < 2 || arguments[1] != bridge::installation::InputMethodControl::selectCommand) {
    return std::nullopt;
  }
  auto stores = openProgramStores();
  if (!stores) {
    std::cerr << "Tamsel: " << stores.error().second << "\n";
    return stores.error().first;
  }
  platform::SerialQueue handlers("org.tamsel.input-method-select");
  platform::session::NotificationCenter center;
  auto desktop = platform::desktop::connectDesktop(
      {common::TamselIdentity::appBundleID(), "Tamsel"},
      [&handlers](std::function<void()> work) { handlers.async(std::move(work)); }, center,
      platform::Clock::monotonic());
  if (!desktop || !desktop->inputSources) {
    std::cout << "no desktop: " << (desktop ? "it has no input sources" : desktop.error().description()) << "\n";
    std::cout.flush();
    std::_Exit(1);
  }
  auto status = bridge::installation::runSelectCommandIfRequested(
      arguments, *desktop->inputSources, common::TamselIdentity::inputMethodBundleID(), std::cout);
  // Ends at once: a desktop notice still queued for the handlers must not run into the teardown.
  std::cout.flush();
  std::_Exit(status.value_or(1));
}

}  // namespace tamsel::app
