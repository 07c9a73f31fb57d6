// The main job's dictation on a Wayland desktop (the Wayland lane), the text read back from the test
// window's entries (desktop_dictation.h):
// - headless sway, the key from `Tamsel dictation-key`: into the GTK 3 entry through input-method-v2
//   (GTK_IM_MODULE=wayland) and through the IBus engine (GTK_IM_MODULE=ibus), into a GTK 4 entry
//   through input-method-v2, and into a Qt 6 field through the IBus engine (QT_IM_MODULE=ibus: Qt
//   6.4 has no text-input-v3);
// - the same with the key from the GlobalShortcuts portal (the real xdg-desktop-portal, a test backend);
// - weston on Xvfb, IBus's ibus-wayland its input method: into a Qt 6 field over text-input-v1, the
//   road KDE Plasma's applications take to the IBus engine (GTK 4 has no road there: weston 10 has
//   no text-input-v3, the only protocol GTK 4 speaks to a compositor).
#include <gtest/gtest.h>

#include "app/tests/desktop_dictation.h"
#include "platform/testing/build_paths.h"

namespace tamsel::app {
namespace {

using platform::testing::desktop::Toolkit;

TEST(WaylandDictation, TheTriggerPutsTheSpokenTextIntoTheGtkEntryThroughInputMethodV2) {
  TAMSEL_DESKTOP_LANE(session, .wayland = true);
  desktop_dictation::dictateThroughTrigger(*session, platform::testing::buildPath(TAMSEL_PROGRAM), {});
}

// GTK 4 speaks text-input-v3 itself: the sentence into its plain entry, none into its password
// entry nor its hidden PIN entry.
TEST(WaylandDictation, TheTriggerPutsTheSpokenTextIntoAGtk4EntryAndNoneIntoItsPasswordOrPinEntry) {
  if (auto missing = platform::testing::desktop::missingGtk4TestWindowPart(); !missing.empty()) {
    GTEST_SKIP() << "needs " << missing << " (scripts/wayland installs it)";
  }
  TAMSEL_DESKTOP_LANE(session, .wayland = true);
  desktop_dictation::dictateThroughTrigger(*session, platform::testing::buildPath(TAMSEL_PROGRAM),
                                           {.toolkit = Toolkit::gtk4});
}

TEST(WaylandDictation, AKilledInputMethodLeavesTheSentenceInTheScratchpadAndTheNextDictationIsTyped) {
  TAMSEL_DESKTOP_LANE(session, .wayland = true);
  desktop_dictation::dictateThroughTrigger(*session, platform::testing::buildPath(TAMSEL_PROGRAM),
                                           {.killInputMethod = true});
}

TEST(WaylandDictation, TheTriggerPutsTheSpokenTextIntoTheGtkEntryThroughIBus) {
  // The engine the daemon starts stays on IBus, as the applications' module asks.
  TAMSEL_DESKTOP_LANE(session, .wayland = true, .ibus = true, .environment = {"TAMSEL_INPUT_METHOD=ibus"});
  desktop_dictation::installEngine(*session, platform::testing::buildPath(TAMSEL_PROGRAM));
  if (HasFatalFailure()) return;
  desktop_dictation::dictateThroughTrigger(*session, platform::testing::buildPath(TAMSEL_PROGRAM), {.throughIBus = true});
}

TEST(WaylandDictation, TheTriggerPutsTheSpokenTextIntoAQtFieldThroughIBus) {
  if (auto missing = platform::testing::desktop::missingQtTestWindowPart(); !missing.empty()) {
    GTEST_SKIP() << "needs " << missing << " (scripts/wayland installs it)";
  }
  TAMSEL_DESKTOP_LANE(session, .wayland = true, .ibus = true, .environment = {"TAMSEL_INPUT_METHOD=ibus"});
  desktop_dictation::installEngine(*session, platform::testing::buildPath(TAMSEL_PROGRAM));
  if (HasFatalFailure()) return;
  // Qt's accessibility on, as the installed session environment turns it on: its password line
  // edit is known so alone, and gets nothing.
  auto environment = desktop_dictation::sessionEnvironment(TAMSEL_SESSION_ENVIRONMENT);
  environment.emplace_back("QT_IM_MODULE=ibus");
  desktop_dictation::dictateThroughTrigger(
      *session, platform::testing::buildPath(TAMSEL_PROGRAM),
      {.throughIBus = true, .toolkit = Toolkit::qt, .windowEnvironment = environment});
}

TEST(WaylandDictation, ThePortalsShortcutPutsTheSpokenTextIntoTheGtkEntry) {
  if (::access("/usr/libexec/xdg-desktop-portal", X_OK) != 0) {
    GTEST_SKIP() << "needs xdg-desktop-portal (scripts/wayland installs it)";
  }
  TAMSEL_DESKTOP_LANE(session, .wayland = true);
  desktop_dictation::dictateThroughTrigger(*session, platform::testing::buildPath(TAMSEL_PROGRAM),
                                           {.key = desktop_dictation::KeySource::portal});
}

TEST(WestonDictation, TheTriggerPutsTheSpokenTextIntoAQtFieldThroughIBusWayland) {
  if (auto missing = platform::testing::desktop::missingQtTestWindowPart(); !missing.empty()) {
    GTEST_SKIP() << "needs " << missing << " (scripts/wayland installs it)";
  }
  // No TAMSEL_INPUT_METHOD: the engine finds no input-method-v2 on weston and serves IBus.
  TAMSEL_DESKTOP_LANE(session, .weston = true);
  desktop_dictation::installEngine(*session, platform::testing::buildPath(TAMSEL_PROGRAM));
  if (HasFatalFailure()) return;
  // Qt's accessibility on, as the desktop's accessibility turns it on: its password line edit is
  // known so alone.
  desktop_dictation::dictateThroughTrigger(*session, platform::testing::buildPath(TAMSEL_PROGRAM),
                                           {.toolkit = Toolkit::qt, .windowEnvironment = {"QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1"}});
}

// The engine the IBus daemon started for ibus-wayland killed while the Qt field shows its marked
// text: the sentence is kept once with the notice, and the engine selected again types the next one.
TEST(WestonDictation, AKilledEngineLeavesTheSentenceInTheScratchpadAndTheNextDictationIsTyped) {
  if (auto missing = platform::testing::desktop::missingQtTestWindowPart(); !missing.empty()) {
    GTEST_SKIP() << "needs " << missing << " (scripts/wayland installs it)";
  }
  TAMSEL_DESKTOP_LANE(session, .weston = true);
  desktop_dictation::installEngine(*session, platform::testing::buildPath(TAMSEL_PROGRAM));
  if (HasFatalFailure()) return;
  desktop_dictation::dictateThroughTrigger(*session, platform::testing::buildPath(TAMSEL_PROGRAM),
                                           {.toolkit = Toolkit::qt, .killInputMethod = true});
}

}  // namespace
}  // namespace tamsel::app
