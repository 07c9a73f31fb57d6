#pragma once
// The cause step: "What went wrong?", the take's row, the cause field (a filter, or the chosen
// cause's chip), the filtered list of causes (or the chosen cause's detail pane: the language
// meant, the corrected words with their diff, or a note), the error line and the main button.
// The fields live as long as the step, so typing never loses focus; refresh() rebuilds only what
// the flow's answers change. Main thread.
#include <QWidget>

#include "app/reports/views/report_flow.h"
#include "app/reports/views/take_player.h"

class QVBoxLayout;
class QLabel;

namespace tamsel::app::main_window {
class ScratchTextView;
}

namespace tamsel::app::reports_views {

class InputBox;
class PrimaryButton;
class WordDiffText;

class CauseStep : public QWidget {
 public:
  CauseStep(ReportFlow& flow, TakePlayer& player, QWidget* parent = nullptr);
  void refresh();

 private:
  void rebuildList();
  QWidget* languagePane();
  QWidget* wordsPane();
  QWidget* notePane();
  void refreshPane();

  ReportFlow& flow_;
  InputBox* filter_;
  QWidget* chip_ = nullptr;
  std::optional<ReportCause> chipCause_;
  QWidget* fieldBox_;
  QWidget* list_;
  QVBoxLayout* listLayout_;
  QWidget* pane_ = nullptr;
  std::optional<ReportCause> paneCause_;
  QVBoxLayout* paneSlot_;
  // The detail panes' changing parts.
  QWidget* chips_ = nullptr;
  QWidget* offer_ = nullptr;
  QVBoxLayout* offerSlot_ = nullptr;
  WordDiffText* diff_ = nullptr;
  QWidget* error_;
  QVBoxLayout* errorSlot_;
  PrimaryButton* button_;
};

}  // namespace tamsel::app::reports_views
