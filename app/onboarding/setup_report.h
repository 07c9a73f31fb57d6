#pragma once
// What the setup's "Copy diagnostics" asks of the diagnostics export: the plain-text setup report
// (the state's summary, the input-method report, the installer's and the log's lines). The real
// form comes with the diagnostics export; until then the input-method report alone stands in.
#include <functional>
#include <string>

namespace tamsel::app {

class AppState;

class SetupReport {
 public:
  virtual ~SetupReport() = default;
  // Main thread.
  virtual std::string setupReport(AppState& appState) = 0;
};

// The input-method report only, from the given reader.
class InputMethodSetupReport final : public SetupReport {
 public:
  explicit InputMethodSetupReport(std::function<std::string()> inputMethodReport) : report_(std::move(inputMethodReport)) {}
  std::string setupReport(AppState&) override { return report_ ? report_() : std::string(); }

 private:
  std::function<std::string()> report_;
};

// The twin for tests: answers its text and counts the reports made.
class RecordingSetupReport final : public SetupReport {
 public:
  std::string setupReport(AppState&) override {
    ++reports;
    return text;
  }
  std::string text = "setup report";
  int reports = 0;
};

}  // namespace tamsel::app
