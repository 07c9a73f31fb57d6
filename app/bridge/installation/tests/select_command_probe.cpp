// The application's selection sub-command in a process of its own, on the simulated desktop whose
// socket ("simdesk.sock") and registry ("registry") lie beside the path it was started as. Started
// as "hanging-probe" it hangs instead (a selection process that never ends).
#include <cstdlib>
#include <filesystem>
#include <iostream>

#include <unistd.h>

#include "app/bridge/installation/input_method_control.h"
#include "platform/async/serial_queue.h"
#include "platform/input_sources/input_sources_sim.h"

using namespace tamsel;

int main(int argc, char** argv) {
  const std::filesystem::path self(argv[0]);
  if (self.filename() == "hanging-probe") {
    for (;;) ::pause();
  }
  platform::SerialQueue handlers("org.tamsel.tests.select-probe");
  platform::session::NotificationCenter center;
  auto client = platform::sim::SimDeskClient::connect(
      self.parent_path() / "simdesk.sock", [&handlers](std::function<void()> work) { handlers.async(std::move(work)); },
      platform::Clock::monotonic());
  if (!client) {
    std::cerr << "no desktop: " << client.error().description() << "\n";
    return 2;
  }
  platform::input_sources::InputSourcesSim sources(*client, self.parent_path() / "registry", center,
                                                   platform::Clock::monotonic());
  const std::vector<std::string> arguments(argv, argv + argc);
  auto status = app::bridge::installation::runSelectCommandIfRequested(arguments, sources, TAMSEL_PROBE_BUNDLE_ID,
                                                                       std::cout);
  // Ends at once: a desktop notice still queued for the handlers must not run into the teardown.
  std::cout.flush();
  std::_Exit(status.value_or(4));
}
