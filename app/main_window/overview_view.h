#pragma once
// OverviewView: the whole content of the main window. From top to bottom: the title bar, the status
// sections, the stopped-recording notice, the Scratchpad card (the text view bound to the state's
// Scratchpad text, its placeholder sentence and the key row) and the bottom bar (BottomChoice). While
// the state holds a setup request the setup shows instead. The page tells the state whether the
// level meter can be seen: while the window is the key window and the page is on screen. It follows
// the state and the lessons through their observers and starts no timers. Main thread.
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include <QWidget>

#include "app/main_window/dictation_key_row.h"
#include "app/main_window/lesson_slots.h"
#include "app/main_window/overview_notice.h"
#include "app/main_window/overview_title_bar.h"
#include "app/main_window/scratch_text_view.h"
#include "app/main_window/stats_row.h"
#include "app/onboarding/onboarding_step.h"
#include "app/views/kit/key_sentence.h"

class QStackedLayout;
class QVBoxLayout;

namespace tamsel::app {
enum class AppStateField;
}

namespace tamsel::app::reports {
class RecordingHealth;
}

namespace tamsel::app::main_window {

class OverviewSections;
class RecordingStoppedNotice;

class OverviewView : public QWidget {
 public:
  struct Surroundings {
    OverviewTitleBar::Surroundings titleBar;
    // The stopped-recording notice follows it (the page becomes its observer); none: no notice.
    reports::RecordingHealth* health = nullptr;
    // Counts the personal vocabulary's spellings; none: no vocabulary.
    std::function<int()> vocabularyCount;
    // Tells of each change of the vocabulary, so the Vocabulary line follows; none: read when shown.
    std::function<std::function<void()>(std::function<void()>)> observeVocabulary;
    // Two comparisons for the usage line, drawn afresh at each showing; by default FunStat::pick
    // with a randomly seeded generator.
    std::function<std::vector<FunStat>()> pickComparisons;
    DictationKeyRow::Log keyLog;
    // The setup's view for a request, given the action that finishes it; none: a placeholder.
    std::function<QWidget*(AppState&, const SetupRequest&, std::function<void()>)> setupView;
    // The lessons' coach, nudge and welcome card; none: placeholders and no welcome.
    LessonSlots lessons;
  };

  static constexpr QSize minimumPageSize{640, 394};

  OverviewView(AppState& state, Surroundings surroundings, QWidget* parent = nullptr);
  ~OverviewView() override;

  // What the bottom bar shows now, whether the Scratchpad's placeholder does, and the welcome card.
  const BottomChoice& bottom() const { return bottom_; }
  bool placeholderShown() const;
  QWidget* welcome() const { return welcome_; }
  ScratchTextView& scratchpad() const { return *scratch_; }
  const std::vector<FunStat>& comparisons() const { return funStats_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void changeEvent(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  QWidget* buildOverview();
  QWidget* buildScratchCard();
  void changed(AppStateField field);
  void refresh();
  void refreshBottom();
  void fitBottomBar();
  void refreshPlaceholder();
  void refreshScratchInputs();
  void refreshWelcome();
  void showSetupOrOverview();
  void meterShown(bool shown);

  AppState& state_;
  Surroundings s_;
  QStackedLayout* body_ = nullptr;
  QWidget* overview_ = nullptr;
  QWidget* setup_ = nullptr;
  std::optional<SetupRequest> setupShown_;
  OverviewTitleBar* titleBar_ = nullptr;
  OverviewSections* sections_ = nullptr;
  RecordingStoppedNotice* stopped_ = nullptr;
  ScratchTextView* scratch_ = nullptr;
  views::KeySentenceView* placeholder_ = nullptr;
  DictationKeyRow* keyRow_ = nullptr;
  QWidget* scratchCard_ = nullptr;
  QWidget* welcome_ = nullptr;  // in the Scratchpad card's place while shown
  QWidget* bar_ = nullptr;
  QVBoxLayout* barLayout_ = nullptr;
  BottomChoice bottom_;
  bool hasProblem_ = false;
  bool scratchpadShowsText_ = false;
  ScratchCaret caret_;
  std::vector<FunStat> funStats_;
  std::uint64_t observer_ = 0;
  std::uint64_t lessonsObserver_ = 0;
};

// The setup's slot until its own view lands: the request's first step and a button that finishes it.
QWidget* setupPlaceholder(const SetupRequest& request, std::function<void()> finish);

}  // namespace tamsel::app::main_window
