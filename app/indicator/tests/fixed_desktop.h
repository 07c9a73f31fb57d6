#pragma once
// A desktop the indicator tests set by hand: screens in the carets' space, windows, the pointer and
// the frontmost process.
#include <vector>

#include "app/indicator/indicator_desktop.h"

namespace tamsel::app::indicator::testing {

struct FixedDesktop final : IndicatorDesktop {
  std::vector<IndicatorScreen> screenList{{{0, 0, 1440, 900}, {0, 0, 1440, 875}, "Built-in", 2}};
  std::vector<platform::accessibility::WindowInfo> windows;
  Point pointer{700, 400};
  std::optional<std::int32_t> frontmost;

  std::vector<IndicatorScreen> screens() const override { return screenList; }
  Point mouseLocation() const override { return pointer; }
  std::vector<platform::accessibility::WindowInfo> windowList() const override { return windows; }
  std::optional<std::int32_t> frontmostProcess() override { return frontmost; }
};

}  // namespace tamsel::app::indicator::testing
