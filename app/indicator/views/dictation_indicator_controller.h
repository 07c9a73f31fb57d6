#pragma once
// DictationIndicatorController: the caret-side pill of one dictation at a time. For each dictation
// it makes a 48 × 48 panel holding the indicator view, hands the phase and levels to the view's
// motion model, keeps the caret and field it is placed by, shows the panel only while the target
// is frontmost (a visibility pass at every update and every 0.1 s), waits 1.5 s for a real caret
// ("accessibility" or "ime-composition") before it falls back to a field-frame guess, the target's
// front window or a screen, glides after the caret through the panel follower, stays where the user
// drops it, and at the end lets the model play its dismissal before the panel closes. It also owns
// the field ring, the notice bubble and the presentation profiler.
//
// Main thread. Its three timers (the visibility loop, the real-caret hold, the dismissal wait) run
// on the given clock and main queue and each re-checks the session it was started for, so a stale
// one never touches a later dictation's pill.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/indicator/views/dictation_indicator_motion_view.h"
#include "app/indicator/views/field_outline.h"
#include "app/indicator/indicator_placement.h"
#include "app/indicator/main_timer.h"
#include "app/indicator/views/notice_bubble.h"
#include "app/indicator/views/panel_follower.h"
#include "app/indicator/presentation_profiler.h"
#include "app/indicator/indicator_controllers.h"

namespace tamsel::app::indicator {

// The pill's panel: 48 × 48, never focused, takes the clicks that drag it (a window's; an overlay
// surface lets clicks through).
class DictationIndicatorPanel final : public CaretPanel {
 public:
  explicit DictationIndicatorPanel(std::function<PanelSpace()> space, PanelSurface surface = {});
};

class DictationIndicatorController final : public app::DictationIndicatorController {
 public:
  static constexpr double panelSide = 48;
  static constexpr double realCaretHoldSeconds = 1.5;
  static constexpr double visibilityIntervalSeconds = 0.1;

  struct Environment {
    platform::Clock& clock;  // the continuous clock in the program
    platform::MainQueue& queue;
    IndicatorDesktop& desktop;
    std::function<bool()> pillEnabled;       // "tamsel.indicator.pill"
    std::function<bool()> fieldRingEnabled;  // "tamsel.indicator.fieldRing", read at every pass
    std::function<DisplayAccessibility()> displayAccessibility;
    bool isCanary = false;
    std::int32_t ownProcess = 0;
    std::function<void(const std::string&)> log;  // one "APP" line each
    platform::Clock::Duration frameInterval = std::chrono::nanoseconds(16'666'667);
    // Where the pill shows: a window, the Wayland compositor's overlay layer, or nowhere (GNOME).
    PanelSurface pillSurface{};
  };

  explicit DictationIndicatorController(Environment environment);
  ~DictationIndicatorController() override;

  // The state's interface.
  std::optional<DictationSessionID> sessionID() const override { return sessionID_; }
  void setSessionID(std::optional<DictationSessionID> id) override { sessionID_ = id; }
  bool hasPanel() const override { return panel_ != nullptr; }
  bool hasEndingTask() const override { return endingTask_.pending(); }
  void begin(DictationSessionID id, const std::optional<DictationTarget>& target,
             const DictationIndicatorContent& content) override;
  void update(DictationSessionID id, const DictationIndicatorContent& content) override;
  void end(DictationSessionID id, DictationIndicatorDismissal dismissal) override;
  void tearDown() override;
  void startVisibilityMonitoring(DictationSessionID id) override;
  // Beside the anchor, else beside the pill while it shows, else beside the pointer: never by a
  // window, which may be one of this program's own behind the field the notice answers.
  void showNotice(const std::string& text, std::vector<NoticeAction> actions,
                  const std::optional<NoticeAnchor>& anchor) override;

  // The end of a drag of the pill: its new origin and whether it moved at least 2 points.
  void finishMouseInteraction(Point origin, bool didMove);

  // What tests read.
  DictationIndicatorPanel* panel() const { return panel_.get(); }
  DictationIndicatorMotionView* indicatorView() const { return indicatorView_; }
  const FieldOutline& fieldOutline() const { return fieldOutline_; }
  const NoticeBubble& noticeBubble() const { return noticeBubble_; }
  const PanelFollower& follower() const { return follower_; }
  std::optional<Point> pinnedOrigin() const { return pinnedOrigin_; }
  bool visibilityLoopRunning() const { return visibilityTask_.pending(); }
  std::optional<Rect> lastCaretRect() const { return lastCaretRect_; }
  std::optional<Rect> lastFieldRect() const { return lastFieldRect_; }

 private:
  void showCurrentPositionIfFrontmost();
  void show(Point origin, const IndicatorScreen& screen);
  void holdForRealCaret();
  void visibilityPass(DictationSessionID id);
  void endSegment(const std::string& reason);
  void log(const std::string& line) const;
  void orderOut();

  Environment environment_;
  IndicatorPlacement placement_;
  std::optional<DictationSessionID> sessionID_;
  std::optional<std::int32_t> targetPID_;
  DictationIndicatorPhase phase_ = DictationIndicatorPhase::listening();
  DictationIndicatorFrequencyLevels frequencyLevels_ = DictationIndicatorFrequencyLevels::zero();
  std::unique_ptr<DictationIndicatorPanel> panel_;
  DictationIndicatorMotionView* indicatorView_ = nullptr;  // the panel's child
  MainTimer visibilityTask_;
  MainTimer endingTask_;
  std::optional<Rect> lastCaretRect_;
  std::optional<std::string> lastCaretSource_;
  bool caretObservationComplete_ = false;
  std::optional<Point> pinnedOrigin_;
  std::optional<Rect> lastFieldRect_;
  FieldOutline fieldOutline_;
  NoticeBubble noticeBubble_;
  DictationIndicatorPresentationProfiler profiler_;
  bool sawRealCaret_ = false;
  bool frameGuessGraceElapsed_ = false;
  MainTimer frameGuessTask_;
  bool frameGuessStarted_ = false;  // present, running or finished: the hold runs once a dictation
  bool shownOnce_ = false;
  std::optional<std::string> targetBundleID_;
  PanelFollower follower_;
};

}  // namespace tamsel::app::indicator
