// The palette an app view test program runs in: before any test, the windows' palette of the run's
// appearance (light, or dark in its dark run) becomes the application's, as the program sets it from
// the desktop's preference, so that every view a test builds draws as a user sees it. Linked whole
// (an object library): nothing calls into it, its registration runs.
#include <gtest/gtest.h>

#include "app/views/kit/window_palette.h"
#include "platform/ui/testing/view_test_kit.h"

namespace tamsel::app::views {
namespace {

namespace kit = platform::ui::testing;

struct RunPalette : ::testing::Environment {
  void SetUp() override {
    kit::app();
    kit::setRunPalette(windowPalette(kit::runAppearance()));
  }
};

[[maybe_unused]] ::testing::Environment* const runPalette = ::testing::AddGlobalTestEnvironment(new RunPalette);

}  // namespace
}  // namespace tamsel::app::views
