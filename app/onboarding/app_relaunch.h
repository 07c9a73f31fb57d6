#pragma once
// What the setup asks of the relaunch: start this program again once it has quit, then quit. The
// real form comes with the application's own relaunch; until then the logging form stands in.
#include <string>
#include <vector>

#include "platform/os/logger.h"

namespace tamsel::app {

class AppRelaunch {
 public:
  virtual ~AppRelaunch() = default;
  // Main thread.
  virtual void restart() = 0;
};

class LoggingAppRelaunch final : public AppRelaunch {
 public:
  void restart() override { log_.info("a relaunch was asked for; this build cannot relaunch itself yet"); }

 private:
  platform::Logger log_{"org.tamsel", "Relaunch"};
};

// The twin for tests: counts the restarts asked for.
class RecordingAppRelaunch final : public AppRelaunch {
 public:
  void restart() override { ++restarts; }
  int restarts = 0;
};

}  // namespace tamsel::app
