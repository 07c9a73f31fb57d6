#include "platform/ui/ui_application.h"

#include <atomic>

#include <QAccessible>
#include <QApplication>
#include <QIcon>
#include <QStandardPaths>
#include <QStringList>
#include <QMetaObject>

#include "platform/ui/padded_style.h"
#include "platform/ui/scroll_area_accessible.h"

namespace tamsel::platform::ui {

// Told on the posting thread; asks Qt to drain the queue on the GUI thread. One drain is queued at a
// time: a post while one waits rides along with it.
struct UiApplication::Driver final : MainLoopDriver {
  explicit Driver(async::MainActor& actor) : actor(actor) {}

  void wake() override {
    if (stopped.load() || drainQueued.exchange(true)) return;
    // The application object is the context: a drain queued as the process ends is dropped with it.
    QMetaObject::invokeMethod(
        qApp,
        [this] {
          drainQueued.store(false);
          if (!stopped.load()) actor.runPending();
        },
        Qt::QueuedConnection);
  }

  async::MainActor& actor;
  std::atomic<bool> drainQueued{false};
  std::atomic<bool> stopped{false};
};

QApplication& UiApplication::ensureQt() {
  if (auto* existing = qobject_cast<QApplication*>(QCoreApplication::instance())) return *existing;
  // Without a display (a headless run, the simulated desktop) the program draws offscreen rather
  // than failing to start.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY") &&
      qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
  }
  static int argc = 1;
  static char name[] = "Tamsel";
  static char* argv[] = {name, nullptr};
  auto* application = new QApplication(argc, argv);  // never destroyed: programs leave through _exit
  QApplication::setStyle(new PaddedStyle);
  QAccessible::installFactory(scrollAreaAccessible);
  // Without a desktop's platform theme (a bare X session, offscreen) Qt names no icon theme but
  // hicolor, which holds almost none of the icons the symbols ask for, and offscreen it looks in no
  // system folder at all: such a session takes Debian's default theme from the data folders.
  if (QIcon::themeName().isEmpty() || QIcon::themeName() == QLatin1String("hicolor")) {
    QStringList paths = QIcon::themeSearchPaths();
    for (const QString& data : QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation))
      if (!paths.contains(data + "/icons")) paths.append(data + "/icons");
    QIcon::setThemeSearchPaths(paths);
    QIcon::setThemeName(QStringLiteral("Adwaita"));
  }
  return *application;
}

UiApplication::UiApplication(async::MainActor& actor) : driver_(std::make_unique<Driver>(actor)) {
  ensureQt();
  actor.queue().setDriver(driver_.get());
  driver_->wake();  // work queued before the driver came
}

UiApplication::~UiApplication() {
  driver_->stopped.store(true);
  driver_->actor.queue().setDriver(nullptr);
  // A drain still queued holds `this`: run it out (it does nothing now) before the driver goes.
  QCoreApplication::sendPostedEvents(qApp, QEvent::MetaCall);
}

int UiApplication::run() {
  if (driver_->stopped.load()) return 0;
  driver_->wake();
  return QApplication::exec();
}

void UiApplication::quit() {
  driver_->stopped.store(true);
  // exit(), not quit(): Qt 6's quit() closes every window first, and on Wayland Qt 6.4 frees a
  // closing window's frame callback on this thread while its event thread may be handling the
  // compositor's answer to that callback and freeing it too; libwayland then aborts
  // ("wl_proxy_unref: Assertion `proxy->refcount > 0' failed"). A window that keeps drawing (the
  // overview's loudness meter) nearly always has a callback pending. The program ends once the
  // loop returns, so the windows go with the process, as they were.
  QMetaObject::invokeMethod(qApp, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
}

bool UiApplication::quitting() const { return driver_->stopped.load(); }

}  // namespace tamsel::platform::ui
