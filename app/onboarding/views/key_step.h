#pragma once
// KeyStep: the key step's body under its header: the main window's key row in picking mode (the
// four candidate keys, the held one filling from its bottom edge: to full in 1 s, back to empty in
// 0.15 s) and, once a key was picked, "Tamsel sees <key>." in the ok colour. It follows the flow's
// pickingKey and holdProgress. Main thread.
#include <QVariantAnimation>
#include <QWidget>

class QLabel;

namespace tamsel::app {
class AppState;
}
namespace tamsel::app::main_window {
class DictationKeyRow;
}

namespace tamsel::app::onboarding_views {

class SetupFlow;

class KeyStep : public QWidget {
 public:
  KeyStep(AppState& state, const SetupFlow& flow, QWidget* parent = nullptr);
  // The flow changed: the fill heads for its new target, the confirmation shows once picked.
  void follow();
  double shownProgress() const { return shown_; }
  main_window::DictationKeyRow& row() const { return *row_; }

 private:
  void draw();

  AppState& state_;
  const SetupFlow& flow_;
  main_window::DictationKeyRow* row_ = nullptr;
  QLabel* sees_ = nullptr;
  QVariantAnimation* fill_ = nullptr;
  double shown_ = 0;
  double target_ = 0;
};

}  // namespace tamsel::app::onboarding_views
