#pragma once
// PresentationObservation: keeps each live session's caret and audio levels in its presentation.
// One main-actor task per session reads, about sixty times a second, the live levels and the
// focused field's geometry of the session's target (when it is in front); the input method's
// marked-text rectangle takes precedence for 0.3 s; an application whose caret sits one line too
// high is lowered; and in a terminal-like field, whose caret stays put while marked text shows,
// the caret is estimated from the character grid and the cells of the live text. Every change goes
// through SessionPresentations (stored and sent only when it differs).
//
// Rectangles are in the bottom-left screen space (origin at the primary screen's bottom-left
// corner, y up), as the field reads and the input method give them.
// Threads: main actor only; the field reads are awaited (they run on the caret-read queue).
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/capture/field/atspi_geometry.h"
#include "app/coordination/session_presentations.h"
#include "app/coordination/target_app.h"
#include "app/runtime_records/session_presentation.h"
#include "platform/async/async.h"
#include "platform/async/main_actor.h"
#include "platform/async/task.h"
#include "platform/os/clock.h"
#include "platform/os/uuid.h"

namespace tamsel::app::coordination {

class PresentationObservation {
 public:
  // What the loop reads and where it writes.
  struct Reads {
    std::function<platform::async::Async<std::optional<field::AXFieldGeometry>>(std::optional<std::int32_t>)> fieldGeometry;
    std::function<platform::async::Async<std::optional<field::AXMonospaceGrid>>(std::optional<std::int32_t>)> monospaceGrid;
    std::function<std::optional<std::int32_t>()> frontmostProcessIdentifier;
    std::function<std::vector<ScreenRect>()> screens;  // attached screens' frames, bottom-left space
    std::function<capture::AudioFrequencyLevels()> frequencyLevels;
    std::function<bool(const std::optional<std::string>&)> isCommitOnly;  // CommitOnlyApps
    std::function<std::string(const platform::Uuid&)> liveText;           // the provisional text shown
    std::function<void(std::string_view)> text;                           // the text log
    std::function<void(std::string_view)> info;                           // the coordinator's unified log
    std::function<void(platform::async::Task<void>)> retire;              // keeps a cancelled task until it ends
  };

  static constexpr auto tickPeriod = std::chrono::milliseconds(16);
  static constexpr auto minimumPause = std::chrono::milliseconds(1);
  static constexpr auto compositionFreshness = std::chrono::milliseconds(300);
  static constexpr auto compositionEvidenceAge = std::chrono::seconds(1);
  static constexpr std::string_view ownTextViewRole = "own-text-view";

  PresentationObservation(platform::async::MainActor& main, platform::Clock& clock, SessionPresentations& presentations,
                          Reads reads);
  // Cancels every loop.
  ~PresentationObservation();
  PresentationObservation(const PresentationObservation&) = delete;
  PresentationObservation& operator=(const PresentationObservation&) = delete;

  // Starts the session's loop, replacing (cancelling and retiring) one already running.
  void start(const platform::Uuid& id, TargetApp target);
  // The input method's marked-text rectangle for the route session, already checked against the
  // application, the route and held continuations. A rectangle off every screen is dropped.
  void acceptCompositionRect(const platform::Uuid& id, ScreenRect rect);
  // The session completed: its task is cancelled and retired, its entries go.
  void forget(const platform::Uuid& id);
  // Every loop's task, taken out (the stop cancels and awaits them), and every entry forgotten.
  std::vector<platform::async::Task<void>> takeAll();

  bool observing(const platform::Uuid& id) const { return tasks_.contains(id); }
  bool keeps(const platform::Uuid& id) const;
  std::size_t taskCount() const { return tasks_.size(); }

  // The workspace's screen frames (top-left space, primary first) in the bottom-left space.
  static std::vector<ScreenRect> bottomLeftScreens(const std::vector<field::Rect>& topLeft);
  // Finite, at least 1 high (any width), and its centre inside one of the screens' frames.
  static bool validScreenRect(const ScreenRect& rect, const std::vector<ScreenRect>& screens);
  bool validScreenRect(const ScreenRect& rect) const { return validScreenRect(rect, reads_.screens()); }

  // The terminal estimate (none unless every condition holds); exposed for the coordinator's tests.
  platform::async::Async<std::optional<ScreenRect>> monospaceEstimate(const platform::Uuid& id, const TargetApp& target,
                                                                      SessionIndicatorPhase phase, bool imeRectFresh,
                                                                      field::AXFieldGeometry geometry, ScreenRect axCaret);

 private:
  struct Composition {
    ScreenRect rect;
    platform::Clock::Instant at;
  };
  struct StuckCaret {
    ScreenRect rect;
    bool moved = false;
  };
  // One tick; false when the loop ends (no presentation).
  platform::async::Async<bool> tick(const platform::Uuid& id, const TargetApp& target, bool first,
                                    std::optional<std::string>& lastFieldLine);
  platform::async::Async<ScreenCaret> caretFrom(const platform::Uuid& id, const TargetApp& target,
                                                const field::AXFieldGeometry& geometry, SessionIndicatorPhase phase,
                                                bool imeRectFresh, std::optional<std::string>& lastFieldLine);
  bool compositionYoungerThan(const platform::Uuid& id, platform::Clock::Duration age) const;

  platform::async::MainActor& main_;
  platform::Clock& clock_;
  SessionPresentations& presentations_;
  Reads reads_;
  std::map<platform::Uuid, platform::async::Task<void>> tasks_;
  std::map<platform::Uuid, Composition> compositions_;  // imeCompositionRect with imeCompositionRectAt
  std::map<platform::Uuid, bool> axLineShift_;
  std::map<platform::Uuid, StuckCaret> stuckAXCaret_;
  std::map<platform::Uuid, std::optional<field::AXMonospaceGrid>> monospaceGrid_;
};

}  // namespace tamsel::app::coordination
