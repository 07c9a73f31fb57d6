#pragma once
// Opens the settings window. The program's form is the settings window itself (app/windows).
namespace tamsel::app {

class PagesOpener {
 public:
  virtual ~PagesOpener() = default;
  virtual void open() = 0;
};

// The twin for tests: counts the openings.
class RecordingPagesOpener final : public PagesOpener {
 public:
  void open() override { ++opened; }
  int opened = 0;
};

}  // namespace tamsel::app
