#include "platform/ui/testing/view_test_kit.h"

#include <cstdlib>
#include <string>
#include <string_view>
#include <system_error>

#include <QAbstractButton>
#include <QApplication>
#include <QMenu>
#include <QTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QTest>

#include "platform/testing/build_paths.h"
#include "platform/ui/testing/layout_check.h"
#include "platform/ui/testing/reference_image.h"
#include "platform/ui/ui_application.h"

namespace tamsel::platform::ui::testing {

namespace {

QtMessageHandler earlierHandler = nullptr;

QPalette& runPalette() {
  static QPalette palette;
  return palette;
}

// A font given a size of zero or less draws at Qt's default size, not the one the view meant; a Tab
// order Qt refused leaves the chain as the widgets were made.
void failOnQtFaults(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (message.startsWith("QFont::setPointSize")) ADD_FAILURE() << "Qt: " << message.toStdString();
  if (message.startsWith("QWidget::setTabOrder")) ADD_FAILURE() << "Qt: " << message.toStdString();
  if (earlierHandler != nullptr) earlierHandler(type, context, message);
}

}  // namespace

QApplication& app() {
  if (QCoreApplication::instance() == nullptr) {
    const char* platform = std::getenv("TAMSEL_UI_TEST_PLATFORM");
    // Offscreen, the screen is as large as the simulated desktops' screen (1440×900), so that a panel
    // the views keep inside that desktop's screen is inside Qt's too.
    const std::string offscreen = "offscreen:configfile=" + platform::testing::sourcePath("platform/ui/testing/offscreen_screen.json");
    qputenv("QT_QPA_PLATFORM", platform != nullptr && *platform != '\0' ? platform : offscreen.c_str());
    earlierHandler = qInstallMessageHandler(failOnQtFaults);
  }
  return UiApplication::ensureQt();
}

Appearance runAppearance() {
  const char* appearance = std::getenv("TAMSEL_VIEW_APPEARANCE");
  return appearance != nullptr && std::string_view(appearance) == "dark" ? Appearance::dark : Appearance::light;
}

void setRunPalette(const QPalette& palette) {
  runPalette() = palette;
  QApplication::setPalette(palette);
}

void restoreRunPalette() { QApplication::setPalette(runPalette()); }

void settle() {
  for (int round = 0; round < 3; ++round) {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
  }
}

QString shownText(const QWidget& widget) {
  if (auto* label = qobject_cast<const QLabel*>(&widget)) return label->text();
  if (auto* button = qobject_cast<const QAbstractButton*>(&widget)) return button->text();
  if (auto* edit = qobject_cast<const QLineEdit*>(&widget)) return edit->text();
  return {};
}

std::vector<QWidget*> findByText(QWidget& root, const QString& text) {
  std::vector<QWidget*> found;
  if (shownText(root) == text) found.push_back(&root);
  for (QWidget* child : root.findChildren<QWidget*>())
    if (shownText(*child) == text) found.push_back(child);
  return found;
}

bool isShown(const QWidget& widget) { return widget.isVisible(); }

std::string unclickable(QWidget& widget, QPoint at) {
  if (!widget.isVisible()) return describe(widget) + " is not shown";
  if (!widget.rect().contains(at))
    return "the point " + std::to_string(at.x()) + "," + std::to_string(at.y()) + " lies outside " + describe(widget);
  QWidget* window = widget.window();
  if (window->windowHandle() == nullptr) return "the window of " + describe(widget) + " has no native window";
  // Each ancestor shows only what lies inside it (a scroll area's viewport, the window's edge).
  for (const QWidget* inside = &widget; !inside->isWindow(); inside = inside->parentWidget())
    if (const QWidget* up = inside->parentWidget(); !up->rect().contains(widget.mapTo(up, at)))
      return "the point " + std::to_string(at.x()) + "," + std::to_string(at.y()) + " of " + describe(widget) +
             " lies outside the shown part of " + describe(*up);
  const QPoint inWindow = widget.mapTo(window, at);
  QWidget* under = window->childAt(inWindow);
  if (under == nullptr) under = window;
  if (under == &widget || widget.isAncestorOf(under)) return {};
  for (const QWidget* up = &widget; up != window; up = up->parentWidget())
    if (up->testAttribute(Qt::WA_TransparentForMouseEvents))
      return describe(*up) + (up == &widget ? "" : ", which holds " + describe(widget) + ",") +
             " lets clicks through to " + describe(*under);
  return describe(*under) + " lies over " + describe(widget) + " at " + std::to_string(at.x()) + "," +
         std::to_string(at.y());
}

void click(QWidget& widget) { click(widget, widget.rect().center()); }
void click(QWidget& widget, QPoint at) {
  if (const std::string fault = unclickable(widget, at); !fault.empty()) {
    ADD_FAILURE() << "click: " << fault;
    return;
  }
  QWidget* window = widget.window();
  QTest::mouseClick(window->windowHandle(), Qt::LeftButton, Qt::NoModifier, widget.mapTo(window, at));
}
bool chooseFromMenu(QWidget& opener, const QString& text) {
  bool chosen = false;
  QTimer::singleShot(0, [&] {  // inside the menu's own event loop
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    if (menu == nullptr) return;
    for (QAction* action : menu->actions())
      if (action->text() == text && !chosen) {
        click(*menu, menu->actionGeometry(action).center());
        chosen = true;
      }
    if (menu->isVisible()) menu->close();
  });
  click(opener);
  settle();
  return chosen;
}
void press(QWidget& widget, int key, Qt::KeyboardModifiers modifiers) {
  QWidget* window = widget.window();
  if (window->windowHandle() == nullptr) {
    ADD_FAILURE() << "press: the window of " << describe(widget) << " has no native window";
    return;
  }
  QTest::keyClick(window->windowHandle(), static_cast<Qt::Key>(key), modifiers);
}
void move(QWidget& widget, QPoint at, Qt::MouseButtons buttons) {
  QMouseEvent event(QEvent::MouseMove, QPointF(at), widget.mapToGlobal(QPointF(at)), Qt::NoButton, buttons,
                    Qt::NoModifier);
  QApplication::sendEvent(&widget, &event);
}
void key(QWidget& widget, int key, Qt::KeyboardModifiers modifiers) {
  QTest::keyClick(&widget, static_cast<Qt::Key>(key), modifiers);
}

QImage image(QWidget& widget) {
  QImage grabbed = widget.grab().toImage().convertToFormat(QImage::Format_ARGB32);
  grabbed.setDevicePixelRatio(1.0);
  return grabbed;
}

std::filesystem::path snapshotFile(const std::string& suite, const std::string& name) {
  const std::filesystem::path folder = std::filesystem::path(platform::testing::buildPath(TAMSEL_SNAPSHOT_DIR)) / suite;
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);
  // The light and dark runs of one program may run side by side: each writes and reads its own file.
  return folder / (name + (runAppearance() == Appearance::dark ? "_dark" : "") + ".png");
}

std::filesystem::path snapshot(QWidget& widget, const std::string& suite, const std::string& plainName) {
  const bool dark = runAppearance() == Appearance::dark;
  const std::string name = dark ? plainName + "_dark" : plainName;
  if (dark && appearanceOf(QApplication::palette()) != Appearance::dark)
    ADD_FAILURE() << suite << "/" << name << ": the dark run draws with a light application palette (reset by the test, "
                  << "or the program lacks the dark run's environment)";
  const std::filesystem::path path = snapshotFile(suite, plainName);
  // A first drawing delivers the resizes a hidden tree still owes; the layouts they change settle
  // before the drawing that is kept.
  widget.grab();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  const QPixmap drawn = widget.grab();
  drawn.save(QString::fromStdString(path.string()), "PNG");
  QImage compared = drawn.toImage().convertToFormat(QImage::Format_ARGB32);
  compared.setDevicePixelRatio(1.0);
  expectSoundLayout(widget, compared, suite + "/" + name);
  expectMatchesReference(compared, suite, name);
  return path;
}

ColourFamily colourFamily(const QColor& colour) {
  if (colour.alphaF() < 0.15) return ColourFamily::transparent;
  const float lightness = colour.lightnessF();
  const float saturation = colour.hslSaturationF();
  if (saturation < 0.25f || lightness < 0.08f || lightness > 0.95f) {
    if (lightness < 0.2f) return ColourFamily::black;
    if (lightness > 0.85f) return ColourFamily::white;
    return ColourFamily::grey;
  }
  const int hue = colour.hslHue();
  if (hue < 15 || hue >= 330) return ColourFamily::red;
  if (hue < 40) return ColourFamily::orange;
  if (hue < 70) return ColourFamily::yellow;
  if (hue < 170) return ColourFamily::green;
  if (hue < 255) return ColourFamily::blue;
  return ColourFamily::purple;
}

const char* name(ColourFamily family) {
  switch (family) {
    case ColourFamily::transparent: return "transparent";
    case ColourFamily::black: return "black";
    case ColourFamily::grey: return "grey";
    case ColourFamily::white: return "white";
    case ColourFamily::red: return "red";
    case ColourFamily::orange: return "orange";
    case ColourFamily::yellow: return "yellow";
    case ColourFamily::green: return "green";
    case ColourFamily::blue: return "blue";
    case ColourFamily::purple: return "purple";
  }
  return "?";
}

}  // namespace tamsel::platform::ui::testing
