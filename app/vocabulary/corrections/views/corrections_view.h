#pragma once
// CorrectionsView: the corrections developer page. The words taught in the user's own voice, one
// list per language: the language menu, the search-or-add field, the add card of a new word (its
// public cards and the personal row, after the model's debounced search), and a card of rows (the
// word with its rename popover, its take's play button and waveform, how often it was applied, edit
// and remove). Editing or adding a word opens the continuous enrollment screen as a sheet. The model
// (CorrectionsModel) holds the state; this view draws it.
//
// Result icons show their provider's badge: no image is fetched. Main thread.
#include <functional>
#include <memory>
#include <string>

#include <QWidget>

#include "app/vocabulary/corrections/corrections_model.h"
#include "app/vocabulary/enrollment/continuous_enroll_flow.h"

class QDialog;
class QLabel;
class QLineEdit;
class QToolButton;
class QVBoxLayout;

namespace tamsel::app::corrections {

class RenamePopover;

class CorrectionsView : public QWidget {
 public:
  struct Environment {
    CorrectionsModel::Environment model;
    // What an enrollment sheet listens and speaks with (a recorder of its own each time).
    std::function<enrollment::ContinuousEnrollFlow::Environment()> enrollment;
  };
  explicit CorrectionsView(Environment environment, QWidget* parent = nullptr);
  ~CorrectionsView() override;

  CorrectionsModel& model() const { return *model_; }
  // The open enrollment sheet; none while no word is edited.
  QDialog* enrollmentSheet() const { return sheet_; }
  QWidget* renamePopover() const;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void refresh();
  void rebuildList();
  void rebuildAddCard();
  void refreshMenu();
  void refreshSheet();
  void refreshPopover();
  void dropPopover();
  QWidget* row(const HotwordEntry& entry);
  QWidget* resultRow(const CardSearchResult& result);
  QWidget* personalRow();

  Environment environment_;
  std::shared_ptr<CorrectionsModel> model_;
  QToolButton* language_;
  QLineEdit* field_;
  QWidget* addCardSlot_;
  QVBoxLayout* addCardLayout_;
  QWidget* listSlot_;
  QVBoxLayout* listLayout_;
  QDialog* sheet_ = nullptr;
  RenamePopover* popover_ = nullptr;
  std::string popoverWord_;
  QLabel* popoverWarning_ = nullptr;
  QWidget* popoverRename_ = nullptr;
  QLineEdit* popoverField_ = nullptr;
  std::string shownState_;  // what the list and the add card were last built from
};

}  // namespace tamsel::app::corrections
