// The dark run of an app view test program: before any test, the windows' dark palette becomes the
// application's, as the desktop's dark preference makes it in the program, so that every view a test
// builds draws dark. Linked whole (an object library): nothing calls into it, its registration runs.
#include <gtest/gtest.h>

#include "app/views/kit/window_palette.h"
#include "platform/ui/testing/view_test_kit.h"

namespace tamsel::app::views {
namespace {

namespace kit = platform::ui::testing;

struct DarkRun : ::testing::Environment {
  void SetUp() override {
    if (kit::runAppearance() != platform::ui::Appearance::dark) return;
    kit::app();
    kit::setRunPalette(windowPalette(platform::ui::Appearance::dark));
  }
};

[[maybe_unused]] ::testing::Environment* const darkRun = ::testing::AddGlobalTestEnvironment(new DarkRun);

}  // namespace
}  // namespace tamsel::app::views
