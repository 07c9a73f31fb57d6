#pragma once
// DictationReportWindow: the one report window. present() opens it with a fresh flow at the
// reproduce step (after emptying the report folder, so a new flow never sees an earlier one's
// takes) or brings the open one to the front, keeping its state; closing it empties the folder
// again and logs "REPORT: report window closed". The report folder lives only while it is open.
// The program configures it once with what the flow's port and player need. The taskbar entry follows
// from the window becoming active, as for every ordinary window (windows/WindowPresence). Main thread.
#include <filesystem>
#include <functional>
#include <memory>

#include "app/reports/views/dictation_report_view.h"
#include "app/reports/views/standard_report_port.h"

namespace tamsel::app::reports_views {

class DictationReportWindow {
 public:
  struct Services {
    platform::session::NotificationCenter& center;
    platform::async::MainActor& main;
    platform::AudioOutput& output;
    platform::Clock& clock;
    ReportSources sources;
    // A number below n; the system's random generator when unset.
    std::function<std::size_t(std::size_t)> draw;
  };

  static DictationReportWindow& shared();
  void configure(Services services);
  // Drops the configuration and any open window (tests, and the program's stop).
  void reset();

  void present(AppState& state);
  // The report view alone at `step`, over a flow of its own (the capture tour's screens): it reports
  // nothing and leaves the report folder alone. None until configured.
  QWidget* snapshotView(AppState& state, ReportStep step) const;
  // The open window and its content, or none.
  QWidget* window() const;
  DictationReportView* view() const;
  void windowWillClose();

 private:
  struct Open;
  std::optional<Services> s_;
  std::unique_ptr<Open> open_;
};

}  // namespace tamsel::app::reports_views
