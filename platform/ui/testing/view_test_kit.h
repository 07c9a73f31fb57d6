#pragma once
// The view test kit: what every view test uses. The views run on Qt's offscreen platform (set before
// the application is made; TAMSEL_UI_TEST_PLATFORM names another, as the Xvfb lane's "xcb"); tests
// find widgets by object name or text, read their enabled and visible state, click and type with
// QTest, and save grab()s as PNGs under the build folder for people to look at. Every snapshot also
// runs the layout check on the tree it drew (layout_check.h) and compares the image with its reviewed
// reference (reference_image.h); colourFamily gives the coarse fact a test checks at a named point.
// A Qt warning of a font made with no size ("QFont::setPointSizeF: Point size <= 0") fails the test
// that caused it.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QApplication>
#include <QColor>
#include <QImage>
#include <QWidget>

#include "platform/ui/dynamic_color.h"

namespace tamsel::platform::ui::testing {

// The process's QApplication on the test platform; call before making a widget.
QApplication& app();
// The base of view tests' fixtures: the application exists before any widget the fixture holds.
struct ViewTest : ::testing::Test {
  ViewTest() { app(); }
};

// The appearance a view test program runs in: light, or dark where its test sets
// TAMSEL_VIEW_APPEARANCE=dark (tamsel_test's PALETTES gives a program a second, dark run). In the dark
// run every snapshot is NAME_dark; the program's own environment makes the run's palette the
// application's before any test (the kit cannot make the app's palettes itself).
Appearance runAppearance();
// The application palette the run draws in: what that environment set, else Qt's own. A test that
// switches palettes itself puts this one back when it ends.
void setRunPalette(const QPalette& palette);
void restoreRunPalette();
// The first line of a test that sets both palettes itself (the live switch, the palettes' own
// tests): the dark run would only draw the same again, so it skips there.
#define TAMSEL_SETS_BOTH_PALETTES()                                                                  \
  if (::tamsel::platform::ui::testing::runAppearance() == ::tamsel::platform::ui::Appearance::dark) \
  GTEST_SKIP() << "it sets both palettes itself; the light run has it"

// Runs Qt's pending events (posted, deferred deletes, layout requests) a few times over.
void settle();

// The first descendant of `root` (or root itself) with that object name and type; null when none.
// (dynamic_cast: the views have no Q_OBJECT of their own.)
template <class T = QWidget>
T* find(QWidget& root, const QString& objectName) {
  if (root.objectName() == objectName)
    if (auto* self = dynamic_cast<T*>(&root)) return self;
  for (QWidget* child : root.findChildren<QWidget*>(objectName))
    if (auto* typed = dynamic_cast<T*>(child)) return typed;
  return nullptr;
}
// The widgets under `root` (root included) whose shown text (a label's, a button's, a line edit's)
// equals `text`.
std::vector<QWidget*> findByText(QWidget& root, const QString& text);
// The shown text of a label, button or line edit; empty for other widgets.
QString shownText(const QWidget& widget);
// Visible on screen: itself and every ancestor shown.
bool isShown(const QWidget& widget);

// A left click where the pointer is: pressed and released on the widget's window at the widget's
// centre (or at `at`, in its coordinates), so that Qt hands it to whatever that point of the window
// shows, as it does a user's click. The test fails, and nothing is sent, when the widget is not shown
// or the widget under that point (its window's childAt) is neither it nor inside it: a widget drawn
// over it, or one it lets the clicks through to.
void click(QWidget& widget);
void click(QWidget& widget, QPoint at);
// Why a click at `at` of the widget would not reach it (the first fault of the rule above), empty
// when it would.
std::string unclickable(QWidget& widget, QPoint at);
void key(QWidget& widget, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
// Clicks `opener`, whose menu pops up in an event loop of its own, and there the action named
// `text`, both where the pointer is; false when no menu showed or it offered no such action (the
// menu is closed either way).
bool chooseFromMenu(QWidget& opener, const QString& text);
// A key pressed as a user presses it: sent to the window of `widget`, where Qt hands it to the widget
// with the keyboard focus (and its shortcuts).
void press(QWidget& widget, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
// A pointer move to `at` (in the widget's coordinates) with `buttons` held, sent to the widget itself,
// so that a move to where the pointer already was still arrives (QTest drops those).
void move(QWidget& widget, QPoint at, Qt::MouseButtons buttons = Qt::NoButton);

// <build>/snapshots/<suite>/<name>.png (NAME_dark in the dark run), its folder made: where a test's own
// PNG goes.
std::filesystem::path snapshotFile(const std::string& suite, const std::string& name);
// Saves the widget's grab() as snapshotFile(suite, name) (NAME_dark in the dark run), checks its
// layout and compares it with its reference; returns the path. In the dark run a snapshot whose
// application palette is not dark fails: a test that reset it draws the light one under the dark name.
std::filesystem::path snapshot(QWidget& widget, const std::string& suite, const std::string& name);
// The image of the widget as grab() draws it, at device pixel ratio 1.
QImage image(QWidget& widget);

// The coarse colour of a pixel, for "the dot is red" checks that hold under any anti-aliasing.
enum class ColourFamily { transparent, black, grey, white, red, orange, yellow, green, blue, purple };
ColourFamily colourFamily(const QColor& colour);
const char* name(ColourFamily family);

}  // namespace tamsel::platform::ui::testing
