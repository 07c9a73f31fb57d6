#include "app/app/tamsel_app.h"

#include "app/app/application.h"
#include "platform/accessibility/accessibility_switch_dbus.h"
#include "platform/event_tap/x11_connection_end.h"

namespace tamsel::app {

using startup::Application;
using startup::claimInstance;
using startup::environmentValue;
using startup::leave;
using startup::refuse;
using startup::textLog;

namespace {

// Qt exposes its fields' roles over AT-SPI only in programs started while the desktop's accessibility
// is on, and a password field is known by its role where its toolkit tells the input method nothing
// (Qt's IBus module): the switch is on while Tamsel runs, as a screen reader keeps it.
std::unique_ptr<platform::accessibility::AccessibilityKeptOn> keepDesktopAccessibilityOn() {
  auto bus = platform::session::SessionBus::connectToSession(platform::Clock::monotonic(), std::chrono::seconds(2));
  auto state = platform::userStateFolder();
  if (!bus || !state) {
    textLog("ACCESSIBILITY: the desktop's accessibility switch is left as it is: " +
            (bus ? state.error().description() : std::string("no session bus")));
    return nullptr;
  }
  return std::make_unique<platform::accessibility::AccessibilityKeptOn>(
      std::make_unique<platform::accessibility::DBusAccessibilitySwitch>(std::move(bus)),
      *state / "accessibility-switched-on", [](std::string_view line) { textLog(line); });
}

}  // namespace

int TamselApp::run(std::span<const std::string> arguments) {
  // Before any thread of this program starts, so that every thread inherits the mask.
  platform::blockTerminationSignals();
  auto claim = claimInstance(arguments);
  if (claim.outcome == RunningInstance::Claim::Outcome::handedOver) {
    std::cerr << (launchKind(arguments, environmentValue).kind == "user" ? "Tamsel is already running; showed its window.\n"
                                                                          : "Tamsel is already running.\n");
    // Through leave, never `return`: run is [[noreturn]], and a return from it is undefined (the
    // optimiser may carry on into the start below).
    leave(0);
  }
  if (claim.outcome == RunningInstance::Claim::Outcome::unanswered) {
    std::cerr << "Tamsel is running but does not answer; not started (end it, then start again).\n";
    leave(1);
  }
  if (claim.outcome == RunningInstance::Claim::Outcome::quitting) {
    // Never a second program on the same folders: the user starts again once the other has ended.
    std::cerr << "Tamsel is still quitting; not started (try again in a moment).\n";
    leave(1);
  }
  // A crash leaves its signal, thread and backtrace in the shared log and on standard error.
  platform::installFatalSignalHandlers("APP", common::TamselLog::path());
  platform::async::setTaskErrorSink([](std::string_view line) { common::TamselLog::write("APP", line); });
  auto stores = openProgramStores();
  if (!stores) leave(refuse(stores.error().first, stores.error().second));

  // A report's context starts at the last start: the reports look for a message that begins
  // "APP: starting", and a line's message is what follows its own " APP: ", so the prefix is repeated.
  // It names the desktop backends, the desktop this start runs on and the engine's kernels too.
  const auto desktopKind = platform::desktop::chooseDesktopKind();
  textLog("APP: starting " + common::tamselBuildDescription(common::BundleInfo::main()) + "; " + runSummary(desktopKind));
  if (!claim.instance && !claim.why.empty() && claim.why != "no session bus")
    textLog("INSTANCE: running beside the holder of the bus name: " + claim.why);
  auto* application = new Application();  // never destroyed: see Application
  application->arguments.assign(arguments.begin(), arguments.end());
  application->instance = std::move(claim.instance);
  application->standard = stores->standard;
  auto& main = application->main;
  application->ui = std::make_unique<platform::ui::UiApplication>(main);
  // A resident program: closing its last window (setup, the main window on a desktop without a tray)
  // leaves it running for the dictation key; it ends by Quit or a signal, in order.
  QApplication::setQuitOnLastWindowClosed(false);
  // Every window's icon (the taskbar's, the window switcher's): the theme's, else the package's own.
  QApplication::setWindowIcon(views::applicationIcon());
  auto onMain = [&main](std::function<void()> work) { main.queue().async(std::move(work)); };
  // The end of the X server (the session ending), met first by one of the key watch's or the window
  // manager's connections, asks for the orderly quit instead of Xlib's exit() on that thread. Qt's
  // own connection meets the same end on the main thread and leaves with status 1 ("The X11
  // connection broke"): that is Qt's to decide, and whichever comes first ends the program.
  platform::event_tap::x11::setConnectionEndHandler([onMain, application](const std::string& display) {
    onMain([application, display] {
      textLog("APP: the X display " + display + " ended; quitting");
      if (!application->quit) ::_exit(0);  // the capture tour has no orderly shutdown
      application->quit->requestQuit("display-ended");
    });
  });
  auto desktop = platform::desktop::connectDesktop(
      desktopKind, {common::TamselIdentity::appBundleID(), "Tamsel", true, common::TamselIdentity::inputMethodBundleID()},
      onMain, application->center, platform::Clock::monotonic());
  if (!desktop) leave(refuse(1, "cannot reach the desktop: " + desktop.error().description()));
  application->desktop = std::move(*desktop);
  if (desktopKind != platform::desktop::DesktopKind::simulated) application->accessibilityOn = keepDesktopAccessibilityOn();
  auto audio = platform::makeAudioDevices(stores->backends.audioInput, platform::Clock::monotonic());
  if (!audio) {
    leave(refuse(1, "no audio input (" + stores->backends.audioInput.text() + "): " + audio.error().description()));
  }
  application->audio = std::move(*audio);
  application->build();

  platform::watchTerminationSignals(onMain, [application](platform::TerminationSignal signal) {
    if (!application->quit) ::_exit(0);  // the capture tour has no orderly shutdown
    application->quit->requestQuit(quitSource(signal));
  });
  // "Launching has finished" is the moment the loop first runs.
  main.queue().async([application] { application->launch(); });
  application->ui->run();
  if (application->accessibilityOn) application->accessibilityOn->restore();
  application->quit->willTerminate();  // both stores written; leaves itself when model work may run
  leave(0);
}

}  // namespace tamsel::app
