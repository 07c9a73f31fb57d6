#pragma once
// A desktop the indicator tests set by hand: screens in the carets' space, windows, the pointer and
// the frontmost process; and the tests' session ids.
#include <string>
#include <vector>

#include "app/indicator/indicator_desktop.h"
#include "app/runtime/dictation_session.h"
#include "platform/os/uuid.h"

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

// Session `n` (0 to 9): "0000000n-AAAA-4BBB-8CCC-DDDDDDDDDDDD".
inline DictationSessionID session(int n) {
  return {*platform::Uuid::parse("0000000" + std::to_string(n) + "-AAAA-4BBB-8CCC-DDDDDDDDDDDD")};
}

}  // namespace tamsel::app::indicator::testing
