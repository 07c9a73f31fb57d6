// TamselInput: the input method's process. It serves the input-method server of the source the
// desktop started it for (the simulated desktop's; the IBus engine on X11, GNOME and KDE Plasma; the
// seat's input-method-v2 input method on wlroots compositors such as sway), then starts, in this order, the stall watchdog, the termination handlers
// and the client of the application's socket, and runs the main queue until the shutdown ends it.
#include <cstdlib>
#include <string_view>

#include <unistd.h>

#include "common/app_group_defaults.h"
#include "common/bundle_info.h"
#include "common/socket_link.h"
#include "common/tamsel_identity.h"
#include "common/tamsel_log.h"
#include "ime-model/punctuation/dictation_edge_models.h"
#include "input-method/app_client_factory.h"
#include "input-method/bridge.h"
#include "input-method/ime_dispatch.h"
#include "input-method/input_method_termination.h"
#include "input-method/main_stall_watchdog.h"
#include "input-method/tamsel_input_controller.h"
#include "platform/async/main_queue.h"
#include "platform/async/task.h"
#include "platform/async/serial_queue.h"
#include "platform/desktop/desktop.h"
#include "platform/desktop/ibus_desktop.h"
#include "platform/event_tap/x11_connection_end.h"
#include "platform/os/fatal_signals.h"
#include "platform/os/peer_identity.h"
#include "platform/os/termination_signals.h"
#include "platform/os/unix_socket.h"

using namespace tamsel;
using namespace tamsel::input_method;

namespace {

void log(const std::string& line) { common::TamselLog::write("IME", line); }

}  // namespace

int main() {
  platform::blockTerminationSignals();  // before any thread starts, so that every thread inherits the mask
  // A crash leaves its signal, thread and backtrace in the shared log and on standard error.
  platform::installFatalSignalHandlers("IME", common::TamselLog::path());
  platform::async::setTaskErrorSink([](std::string_view line) { common::TamselLog::write("IME", line); });
  common::logSettingsSetAside();
  auto& main = platform::MainQueue::shared();
  auto onMain = [&main](std::function<void()> work) { main.async(std::move(work)); };
  const auto& info = common::BundleInfo::main();
  auto connectionName = info.value("InputMethodConnectionName");
  auto bundleIdentifier = info.value("TamselInputBundleIdentifier");
  if (!connectionName || !bundleIdentifier) {
    log("failed to start the input method server: tamsel-info.json beside the program names no connection or input method id");
    main.run();  // stays up with nothing started, as the platform expects of a loaded input method
    return 0;
  }

  // The X server's end (the user's session ending) is met on whichever thread reads the display
  // next; the leave runs on the main queue, which starts only once `displayEnded` is set.
  std::function<void(const std::string&)> displayEnded;
  platform::event_tap::x11::setConnectionEndHandler([&onMain, &displayEnded](const std::string& display) {
    onMain([&displayEnded, display] { displayEnded(display); });
  });

  platform::session::NotificationCenter center;
  // The same choice of desktop as the application's (TAMSEL_DESKTOP); on X11 the input sources and
  // the server are the IBus daemon's, and on Wayland too where the compositor has no input-method-v2.
  auto desk = platform::desktop::connectDesktop({*bundleIdentifier, "TamselInput"}, onMain, center,
                                                platform::Clock::monotonic());
  if (!desk) {
    log("failed to reach the desktop: " + desk.error().description());
    return 1;
  }

  std::shared_ptr<AppClientFactory> client;
  auto send = [&client](const protocol::InputToTamsel& message) {
    if (client) client->send(message);
  };
  auto loadEdgeModels = []() -> std::expected<ime_model::DictationEdges::Models, std::string> {
    const auto& bundled = ime_model::bundledDictationEdgeModels();
    if (!bundled) return std::unexpected(bundled.error().description());
    return *bundled;
  };
  Bridge bridge({log, send, *desk->workspace, onMain, platform::Clock::monotonic(), common::appGroupDefaults(),
                 common::TamselIdentity::isCanary(), &platform::Clock::continuous(), loadEdgeModels});
  MainStallWatchdog watchdog(onMain, platform::Clock::monotonic(), log);
  ControllerContext context{bridge, watchdog, send, log};
  std::unique_ptr<platform::input_method_kit::IMKServer> server;
  // TAMSEL_INPUT_METHOD=ibus keeps a wlroots session on the IBus engine (applications that use
  // IBus's module, GTK_IM_MODULE=ibus); otherwise the seat's input method comes first there.
  const char* road = std::getenv("TAMSEL_INPUT_METHOD");
  if (desk->kind == platform::desktop::DesktopKind::wayland && (road == nullptr || std::string_view(road) != "ibus")) {
    server = platform::desktop::makeWaylandIMKServer(*desk, *connectionName, *bundleIdentifier, onMain,
                                                     TamselInputController::factory(context));
    if (server) log("input method server started on input-method-v2");
  }
  if (!server && desk->kind != platform::desktop::DesktopKind::simulated) {
    server = platform::desktop::makeIBusIMKServer(*desk, *connectionName, *bundleIdentifier, onMain,
                                                  TamselInputController::factory(context), platform::Clock::monotonic(), log);
  } else if (!server) {
    server = platform::desktop::makeIMKServer(*desk, *connectionName, *bundleIdentifier,
                                              TamselInputController::factory(context));
  }
  log("input method server started");

  watchdog.start();
  ImeDispatch dispatch(bridge, watchdog, onMain, log, send);
  platform::SerialQueue retries{"org.tamsel.inputmethod.app-client"};
  client = AppClientFactory::make(
      {.socketPath = common::tamselSocketPath,
       .peerStatus = [](int fd) { return platform::tamselPeerValidation(fd, common::TamselIdentity::idPrefix()); },
       .peerIdentifier = common::TamselIdentity::idPrefix(),
       .buildDescription = common::tamselBuildDescription(info),
       .declaredProtocol = info.value("TamselInputProtocol"),
       .background = [&retries](std::function<void()> work) { retries.async(std::move(work)); },
       .log = log},
      dispatch.linkDispatch(), platform::Clock::continuous());

  InputMethodTermination termination({bridge, client, onMain, platform::Clock::continuous(), [] { ::_exit(0); }, log});
  termination.install(server.get());
  // An input method whose desktop side has gone serves no field, and would keep Tamsel's socket
  // from the one the desktop starts next: it leaves as it does at SIGTERM.
  if (server) {
    server->setConnectionLost([&termination, &main](const std::string& reason) {
      log("the input method server lost its desktop: " + reason + "; leaving");
      termination.begin("desktop connection lost", [&main] { main.stop(); });
    });
  }
  displayEnded = [&termination, &main](const std::string& display) {
    log("the X display " + display + " ended; leaving");
    termination.begin("display-ended", [&main] { main.stop(); });
  };
  platform::watchTerminationSignals(onMain, [&termination, &main](platform::TerminationSignal signal) {
    termination.begin(InputMethodTermination::name(signal.number), [&main] { main.stop(); });
  });
  client->start();
  main.run();
  // The link, desktop and watchdog threads still run: end without tearing objects down under them.
  ::_exit(0);
}
