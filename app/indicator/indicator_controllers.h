#pragma once
// What the application state drives of the caret-side pill and of the parked-dictation overlay.
// Their drawing forms come with the interface; until then they log what they would show, and the
// recording twins keep the calls for tests. Main thread.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/capture/audio_frequency_levels.h"
#include "app/indicator/motion/dictation_indicator_phase.h"
#include "app/runtime/dictation_session.h"
#include "platform/os/logger.h"

namespace tamsel::app {

using indicator::DictationIndicatorDismissal;
using indicator::DictationIndicatorPhase;

// What a pill shows of its session, derived from the session's presentation.
struct DictationIndicatorContent {
  DictationIndicatorPhase phase;
  capture::AudioFrequencyLevels frequencyLevels;
  std::optional<ScreenRect> caretRect;
  std::optional<std::string> caretSource;  // "accessibility", "ime-composition", "field-frame"
  std::optional<ScreenRect> fieldRect;
  bool caretObservationComplete = false;
  bool operator==(const DictationIndicatorContent&) const = default;
};

// A button of a notice beside the caret: its title and what it does (on the main thread).
struct NoticeAction {
  std::string label;
  std::function<void()> perform;
};

// A screen rectangle a notice is shown beside (the carets' space).
using NoticeAnchor = ScreenRect;

class DictationIndicatorController {
 public:
  virtual ~DictationIndicatorController() = default;
  // The session the pill follows; set by the state when it hands the pill to a follow-up session.
  virtual std::optional<DictationSessionID> sessionID() const = 0;
  virtual void setSessionID(std::optional<DictationSessionID> id) = 0;
  virtual bool hasPanel() const = 0;         // the pill's window exists
  virtual bool hasEndingTask() const = 0;    // an end animation runs
  // Tears down whatever is shown, then builds a pill for the session.
  virtual void begin(DictationSessionID id, const std::optional<DictationTarget>& target,
                     const DictationIndicatorContent& content) = 0;
  // Ignored unless `id` is the pill's session and no end animation runs.
  virtual void update(DictationSessionID id, const DictationIndicatorContent& content) = 0;
  virtual void end(DictationSessionID id, DictationIndicatorDismissal dismissal) = 0;
  // At once, without an end animation; safe when nothing is shown.
  virtual void tearDown() = 0;
  virtual void startVisibilityMonitoring(DictationSessionID id) = 0;
  // A notice beside `anchor`, else beside the shown pill, else at the pointer; at most one action.
  virtual void showNotice(const std::string& text, std::vector<NoticeAction> actions,
                          const std::optional<NoticeAnchor>& anchor) = 0;
  void notice(const std::string& text, std::optional<NoticeAction> action) {
    std::vector<NoticeAction> actions;
    if (action) actions.push_back(std::move(*action));
    showNotice(text, std::move(actions), std::nullopt);
  }
};

class ParkedDictationOverlayController {
 public:
  virtual ~ParkedDictationOverlayController() = default;
  virtual void show(DictationSessionID id, const std::optional<DictationTarget>& target, const std::string& transcript) = 0;
  virtual void hide() = 0;
};

// Logs the pill's life; it has a window from begin to end or tear-down.
class LoggingDictationIndicator final : public DictationIndicatorController {
 public:
  std::optional<DictationSessionID> sessionID() const override { return session_; }
  void setSessionID(std::optional<DictationSessionID> id) override { session_ = id; }
  bool hasPanel() const override { return session_.has_value(); }
  bool hasEndingTask() const override { return false; }
  void begin(DictationSessionID id, const std::optional<DictationTarget>& target,
             const DictationIndicatorContent& content) override;
  void update(DictationSessionID, const DictationIndicatorContent&) override {}
  void end(DictationSessionID id, DictationIndicatorDismissal dismissal) override;
  void tearDown() override { session_.reset(); }
  void startVisibilityMonitoring(DictationSessionID) override {}
  void showNotice(const std::string& text, std::vector<NoticeAction>, const std::optional<NoticeAnchor>&) override {
    log_.info("notice: " + text);
  }

 private:
  std::optional<DictationSessionID> session_;
  platform::Logger log_{"org.tamsel", "Indicator"};
};

class LoggingParkedOverlay final : public ParkedDictationOverlayController {
 public:
  void show(DictationSessionID id, const std::optional<DictationTarget>& target, const std::string& transcript) override;
  void hide() override {}

 private:
  platform::Logger log_{"org.tamsel", "Indicator"};
};

// The twins for tests: each call as a line ("begin s1", "update s1", "end s1 completed",
// "tearDown", "monitor s2", "show s1", "hide"), with the last content and overlay text.
class RecordingDictationIndicator final : public DictationIndicatorController {
 public:
  std::optional<DictationSessionID> session;
  bool panel = false;
  bool ending = false;
  std::vector<std::string> calls;
  std::optional<DictationIndicatorContent> lastContent;

  std::optional<DictationSessionID> sessionID() const override { return session; }
  void setSessionID(std::optional<DictationSessionID> id) override { session = id; }
  bool hasPanel() const override { return panel; }
  bool hasEndingTask() const override { return ending; }
  void begin(DictationSessionID id, const std::optional<DictationTarget>& target,
             const DictationIndicatorContent& content) override;
  void update(DictationSessionID id, const DictationIndicatorContent& content) override;
  void end(DictationSessionID id, DictationIndicatorDismissal dismissal) override;
  void tearDown() override;
  void startVisibilityMonitoring(DictationSessionID id) override;
  void showNotice(const std::string& text, std::vector<NoticeAction> actions, const std::optional<NoticeAnchor>& anchor) override {
    calls.push_back("notice " + text);
    noticeActions = std::move(actions);
    noticeAnchor = anchor;
  }
  // The last notice's buttons and anchor.
  std::vector<NoticeAction> noticeActions;
  std::optional<NoticeAnchor> noticeAnchor;
  // "s3" for the test ids, else the full text.
  std::function<std::string(const DictationSessionID&)> nameOf;
};

class RecordingParkedOverlay final : public ParkedDictationOverlayController {
 public:
  std::vector<std::string> calls;
  std::optional<DictationSessionID> lastSession;
  std::string lastTranscript;
  void show(DictationSessionID id, const std::optional<DictationTarget>&, const std::string& transcript) override {
    calls.push_back("show");
    lastSession = id;
    lastTranscript = transcript;
  }
  void hide() override { calls.push_back("hide"); }
};

}  // namespace tamsel::app
