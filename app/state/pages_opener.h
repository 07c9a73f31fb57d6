#pragma once
// Opens the settings window. Its real form comes with the windows; until then it logs.
#include "platform/os/logger.h"

namespace tamsel::app {

class PagesOpener {
 public:
  virtual ~PagesOpener() = default;
  virtual void open() = 0;
};

class LoggingPagesOpener final : public PagesOpener {
 public:
  void open() override;

 private:
  platform::Logger log_{"org.tamsel", "Pages"};
};

// The twin for tests: counts the openings.
class RecordingPagesOpener final : public PagesOpener {
 public:
  void open() override { ++opened; }
  int opened = 0;
};

}  // namespace tamsel::app
