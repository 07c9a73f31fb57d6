// The main job's dictation on a Wayland desktop (the Wayland lane): Tamsel with the trigger taps on
// headless sway, the dictation key pressed and released through `Tamsel dictation-key`, and the text
// put into the GTK 3 entry through input-method-v2 (GTK_IM_MODULE=wayland) and through the IBus
// engine (GTK_IM_MODULE=ibus) (desktop_dictation.h).
#include <gtest/gtest.h>

#include "app/tests/desktop_dictation.h"
#include "platform/testing/build_paths.h"

namespace tamsel::app {
namespace {

TEST(WaylandDictation, TheTriggerPutsTheSpokenTextIntoTheGtkEntryThroughInputMethodV2) {
  TAMSEL_DESKTOP_LANE(session, .wayland = true);
  desktop_dictation::dictateThroughTrigger(*session, platform::testing::buildPath(TAMSEL_PROGRAM), false);
}

TEST(WaylandDictation, TheTriggerPutsTheSpokenTextIntoTheGtkEntryThroughIBus) {
  // The engine the daemon starts stays on IBus, as the applications' module asks.
  TAMSEL_DESKTOP_LANE(session, .wayland = true, .ibus = true, .environment = {"TAMSEL_INPUT_METHOD=ibus"});
  desktop_dictation::installEngine(*session, platform::testing::buildPath(TAMSEL_PROGRAM));
  if (HasFatalFailure()) return;
  desktop_dictation::dictateThroughTrigger(*session, platform::testing::buildPath(TAMSEL_PROGRAM), true);
}

}  // namespace
}  // namespace tamsel::app
