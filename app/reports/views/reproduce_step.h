#pragma once
// The reproduce step: "Make it happen again", the text area the user dictates into (a
// ScratchTextView recorded for reports, with its placeholder while empty), the "Was that wrong?"
// row (kept in place, shown only while a take waits and no dictation runs), and the dictation key
// with the microphone button and, when it could not start a dictation, the reason (without a model,
// that it is missing and "Download a model…", which opens Settings → Pack and mods). refresh() brings it in line with the flow and the state. Main thread.
#include <QWidget>

#include "app/main_window/scratch_text_view.h"
#include "app/reports/views/report_controls.h"
#include "app/reports/views/report_flow.h"
#include "app/state/model_status.h"

class QLabel;
class QPushButton;

namespace tamsel::app {
class AppState;
}

namespace tamsel::app::reports_views {

class ReproduceStep : public QWidget {
 public:
  ReproduceStep(ReportFlow& flow, AppState& state, QWidget* parent = nullptr);
  void refresh();
  main_window::ScratchTextView& area() { return *area_; }

  // The line under the microphone button after a refused start: the model's state where it is the
  // cause, else the runtime's reason.
  static std::string micRefusalLine(const ModelStatus& model, const std::string& reason);

  static constexpr const char* missingLine =
      "The speech model is not downloaded yet, so dictation can’t start. Download it in Settings → Pack and mods.";
  static constexpr const char* placeholderText =
      "Dictate in this window like you normally would, until the thing you noticed happens again. Then fill in the details and send it.";

 private:
  ReportFlow& flow_;
  AppState& state_;
  main_window::ScratchTextView* area_;
  QLabel* placeholder_;
  QWidget* question_;
  BigKeycap* keycap_;
  QAbstractButton* mic_;
  QLabel* micRefusal_;
  QPushButton* download_;
};

}  // namespace tamsel::app::reports_views
