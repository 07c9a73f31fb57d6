#include "platform/ui/ui_application.h"

#include <atomic>

#include <QApplication>
#include <QIcon>
#include <QStandardPaths>
#include <QStringList>
#include <QMetaObject>

#include "platform/ui/padded_style.h"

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
  QMetaObject::invokeMethod(qApp, [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
}

bool UiApplication::quitting() const { return driver_->stopped.load(); }

}  // namespace tamsel::platform::ui
