#pragma once
// What the windows' tests share: an application state over a scripted runtime (the state's own
// fixture), Qt made before any widget, and the window factory over the fixture's main queue.
#include <string>
#include <vector>

#include "app/state/tests/state_test_support.h"
#include "app/windows/main_window.h"
#include "platform/ui/testing/view_test_kit.h"

namespace tamsel::app::windows {

namespace kit = platform::ui::testing;

class WindowsFixture : public testing::StateFixture {
 protected:
  WindowsFixture() { kit::app(); }
  void TearDown() override {
    // Windows live for the process in the program; here each test's go with it.
    for (HostWindow* window : windows.windows()) delete window;
    kit::settle();
  }
  // The main queue's turns and Qt's events until both are quiet.
  void settle() {
    for (int round = 0; round < 3; ++round) {
      driven.settle();
      kit::settle();
    }
  }
  std::vector<std::string> lines(std::string_view prefix) const {
    std::vector<std::string> found;
    for (const auto& line : log)
      if (line.starts_with(prefix)) found.push_back(line);
    return found;
  }

  std::vector<std::string> log;
  TaskbarPresence policy;
  MainWindow windows{{.main = driven.queue, .policy = policy, .textLog = [this](std::string_view line) { log.emplace_back(line); }}};
};

}  // namespace tamsel::app::windows
