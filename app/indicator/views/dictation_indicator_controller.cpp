#include "app/indicator/views/dictation_indicator_controller.h"

#include <cmath>

#include "app/indicator/indicator_seed.h"

namespace tamsel::app::indicator {
namespace {

constexpr const char* fieldFrame = "field-frame";

// A caret, field or anchor of the capture (the desktop's own space) in the desktop's points.
Rect rectOf(const IndicatorDesktop& desktop, const ScreenRect& rect) {
  return desktop.fromDesktop({rect.x, rect.y, rect.width, rect.height});
}
std::optional<Rect> rectOf(const IndicatorDesktop& desktop, const std::optional<ScreenRect>& rect) {
  return rect ? std::optional<Rect>(rectOf(desktop, *rect)) : std::nullopt;
}

DictationIndicatorFrequencyLevels levelsOf(const capture::AudioFrequencyLevels& levels) {
  return {levels.low, levels.mid, levels.high};
}

// Integers truncated toward zero.
std::string whole(double value) { return std::to_string(static_cast<long long>(std::trunc(value))); }

std::string shortID(const std::optional<DictationSessionID>& id) {
  return id ? id->rawValue.uuidString().substr(0, 8) : "-";
}

}  // namespace

DictationIndicatorPanel::DictationIndicatorPanel(std::function<PanelSpace()> space, PanelSurface surface)
    : CaretPanel(std::move(space), Style{.shadow = false, .ignoresMouse = false}, surface) {
  setObjectName("dictationIndicatorPanel");
  setFixedSize(48, 48);
}

DictationIndicatorController::DictationIndicatorController(Environment environment)
    : environment_(std::move(environment)),
      placement_(environment_.desktop, environment_.pillEnabled),
      visibilityTask_(environment_.clock, environment_.queue),
      endingTask_(environment_.clock, environment_.queue),
      fieldOutline_([this] { return environment_.desktop.panelSpace(); }),
      noticeBubble_(environment_.desktop, environment_.clock, environment_.queue),
      frameGuessTask_(environment_.clock, environment_.queue),
      follower_(environment_.clock, environment_.queue, environment_.frameInterval) {}

DictationIndicatorController::~DictationIndicatorController() {
  follower_.stop();
  indicatorView_ = nullptr;
  panel_.reset();
}

void DictationIndicatorController::log(const std::string& line) const {
  if (environment_.log) environment_.log(line);
}

void DictationIndicatorController::endSegment(const std::string& reason) {
  if (auto line = profiler_.endSegment(reason)) log(*line);
}

void DictationIndicatorController::begin(DictationSessionID id, const std::optional<DictationTarget>& target,
                                         const DictationIndicatorContent& content) {
  tearDown();
  sessionID_ = id;
  targetPID_ = target ? target->processIdentifier : std::nullopt;
  phase_ = content.phase;
  frequencyLevels_ = levelsOf(content.frequencyLevels);
  lastCaretRect_ = placement_.validated(rectOf(environment_.desktop, content.caretRect));
  lastCaretSource_ = lastCaretRect_ ? content.caretSource : std::nullopt;
  targetBundleID_ = target ? target->bundleIdentifier : std::nullopt;
  sawRealCaret_ = lastCaretRect_ && lastCaretSource_ != fieldFrame;
  frameGuessGraceElapsed_ = false;
  shownOnce_ = false;
  const bool own = targetPID_ && *targetPID_ == environment_.ownProcess;
  lastFieldRect_ = placement_.validatedField(rectOf(environment_.desktop, content.fieldRect), own);
  caretObservationComplete_ = content.caretObservationComplete;
  log("INDICATOR PLACEMENT: bundle=" + targetBundleID_.value_or("nil") + " anchor=service-caret");

  panel_ = std::make_unique<DictationIndicatorPanel>([this] { return environment_.desktop.panelSpace(); },
                                                     environment_.pillSurface);
  indicatorView_ = new DictationIndicatorMotionView(
      phase_, frequencyLevels_, seedFor(id),
      {environment_.clock, environment_.queue, environment_.displayAccessibility, environment_.pillEnabled,
       environment_.isCanary, environment_.log},
      panel_.get());
  indicatorView_->setGeometry(0, 0, 48, 48);
  indicatorView_->frameApplied = [panel = panel_.get()] { panel->refreshSurface(); };
  // The panel and its view go with this controller, so the callbacks never outlive it.
  indicatorView_->mouseInteractionBegan = [this] { visibilityTask_.cancel(); };
  indicatorView_->mouseInteractionEnded = [this](QPointF, bool moved) {
    if (panel_) finishMouseInteraction(panel_->origin(), moved);
  };
  profiler_.record(lastCaretSource_, lastCaretRect_.has_value(), !frequencyLevels_.isZero());
  showCurrentPositionIfFrontmost();
  startVisibilityMonitoring(id);
}

void DictationIndicatorController::update(DictationSessionID id, const DictationIndicatorContent& content) {
  if (sessionID_ != id || endingTask_.pending()) return;
  caretObservationComplete_ = caretObservationComplete_ || content.caretObservationComplete;
  const DictationIndicatorFrequencyLevels levels = levelsOf(content.frequencyLevels);
  const bool levelsChanged = levels != frequencyLevels_;
  frequencyLevels_ = levels;
  if (indicatorView_) indicatorView_->motion().updateFrequencyLevels(levels);
  if (content.phase != phase_) {
    phase_ = content.phase;
    if (indicatorView_) {
      indicatorView_->motion().updatePhase(phase_);
      indicatorView_->updateAccessibilityLabel(phase_);
    }
  }
  const bool own = targetPID_ && *targetPID_ == environment_.ownProcess;
  if (auto field = placement_.validatedField(rectOf(environment_.desktop, content.fieldRect), own)) lastFieldRect_ = field;

  bool caretChanged = false;
  const auto& label = content.caretSource;
  const bool skipGuess = sawRealCaret_ && label == fieldFrame;  // once a real caret came, guesses are ignored
  const auto rect = skipGuess ? std::nullopt : placement_.validated(rectOf(environment_.desktop, content.caretRect));
  if (rect && !(lastCaretRect_ == rect && lastCaretSource_ == label)) {
    lastCaretRect_ = rect;
    lastCaretSource_ = label;
    if (auto screen = placement_.screenContaining(*rect)) {
      const Point origin = placement_.originBelow(*rect, panelSide, panelSide, screen->visibleFrame);
      const double pillY = origin.y + 10, pillX = origin.x + 2;
      log("INDICATOR PILL: caret bottom=" + whole(rect->minY()) + " top=" + whole(rect->maxY()) + " pill y=" +
          whole(pillY) + "\u2026" + whole(pillY + 28) + " x=" + whole(pillX) + " display=" + screen->name + " " +
          whole(screen->frame.x) + "," + whole(screen->frame.y) + " " + whole(screen->frame.width) + "x" +
          whole(screen->frame.height) + " @" + whole(screen->scale) + "x");
    }
    if (label != fieldFrame && !sawRealCaret_) {
      sawRealCaret_ = true;
      frameGuessTask_.cancel();
      frameGuessStarted_ = false;
    }
    log("INDICATOR GEOMETRY: source=" + label.value_or("service") + " caret x=" + whole(rect->x) + " y=" +
        whole(rect->y) + " w=" + whole(rect->width) + " h=" + whole(rect->height));
    caretChanged = true;
  }
  profiler_.record(label, caretChanged, levelsChanged);
  showCurrentPositionIfFrontmost();
}

void DictationIndicatorController::end(DictationSessionID id, DictationIndicatorDismissal dismissal) {
  if (sessionID_ != id || endingTask_.pending()) return;
  visibilityTask_.cancel();
  fieldOutline_.hide();
  endSegment(std::string("session-ending-") + name(dismissal));
  const double duration = indicatorView_ ? indicatorView_->motion().requestDismissal(dismissal) : 0;
  endingTask_.start(platform::Clock::durationOf(std::max(0.0, duration)), [this, id] {
    if (sessionID_ == id) tearDown();
  });
}

void DictationIndicatorController::tearDown() {
  endingTask_.cancel();
  frameGuessTask_.cancel();
  frameGuessStarted_ = false;
  follower_.stop();
  visibilityTask_.cancel();
  if (sessionID_) endSegment("session-retired");
  indicatorView_ = nullptr;
  if (panel_) {
    panel_->close();
    // A drag's callback may be on the stack: the window goes at the next turn.
    panel_.release()->deleteLater();
  }
  fieldOutline_.hide();
  lastFieldRect_.reset();
  sessionID_.reset();
  targetPID_.reset();
  lastCaretRect_.reset();
  lastCaretSource_.reset();
  pinnedOrigin_.reset();
  caretObservationComplete_ = false;
  phase_ = DictationIndicatorPhase::listening();
  frequencyLevels_ = DictationIndicatorFrequencyLevels::zero();
}

void DictationIndicatorController::showNotice(const std::string& text, std::vector<NoticeAction> actions,
                                              const std::optional<NoticeAnchor>& anchor) {
  if (anchor) {
    // By another program's caret: under it, as the pill sits, never over the text beside it.
    noticeBubble_.show(text, std::move(actions), rectOf(environment_.desktop, *anchor), NoticeBubble::Side::belowCaret);
  } else if (panel_ && panel_->isVisible()) {
    noticeBubble_.show(text, std::move(actions), panel_->frame());
  } else {
    const Point pointer = environment_.desktop.mouseLocation();
    noticeBubble_.show(text, std::move(actions), {pointer.x, pointer.y - 12, 0, 24});
  }
}

// --- Visibility and positioning -------------------------------------------------------------------

void DictationIndicatorController::orderOut() {
  if (panel_) panel_->orderOut();
}

void DictationIndicatorController::showCurrentPositionIfFrontmost() {
  if (!panel_) return;
  if (targetPID_ && environment_.desktop.frontmostProcess() != targetPID_) {
    orderOut();
    fieldOutline_.hide();
    return;
  }
  if (lastFieldRect_ && environment_.fieldRingEnabled && environment_.fieldRingEnabled()) fieldOutline_.show(*lastFieldRect_);
  else fieldOutline_.hide();

  if (pinnedOrigin_) {
    auto screen = placement_.screenContainingPanelAt(*pinnedOrigin_);
    if (!screen) screen = placement_.fallbackScreen();
    if (screen) {
      show(*pinnedOrigin_, *screen);
      return;
    }
  }
  if (lastCaretRect_) {
    if (sawRealCaret_ || frameGuessGraceElapsed_) {
      if (auto screen = placement_.screenContaining(*lastCaretRect_)) {
        show(placement_.originBelow(*lastCaretRect_, panelSide, panelSide, screen->visibleFrame), *screen);
        return;
      }
    } else {
      holdForRealCaret();
      orderOut();
      return;
    }
  }
  if (!frameGuessGraceElapsed_) {
    holdForRealCaret();
    orderOut();
    return;
  }
  if (targetPID_) {
    if (auto window = placement_.frontWindowFrame(*targetPID_)) {
      if (auto screen = placement_.screenContaining(*window)) {
        show(IndicatorPlacement::windowAnchor(*window), *screen);
        return;
      }
    }
  }
  if (auto screen = placement_.fallbackScreen()) show(IndicatorPlacement::screenAnchor(screen->visibleFrame), *screen);
  else orderOut();
}

void DictationIndicatorController::show(Point point, const IndicatorScreen& screen) {
  if (!panel_) return;
  const Point origin = IndicatorPlacement::panelClamp(point, screen.visibleFrame);
  if (panel_->isVisible()) {
    if (!pinnedOrigin_) {
      follower_.move(*panel_, origin);
    } else {
      follower_.stop();
      panel_->setOrigin(origin);
    }
    return;
  }
  follower_.stop();
  panel_->setOrigin(origin);
  panel_->setWindowOpacity(1);
  panel_->orderFront();
  if (!shownOnce_) {
    shownOnce_ = true;
    log("INDICATOR SHOWN: session=" + shortID(sessionID_));
  }
}

void DictationIndicatorController::holdForRealCaret() {
  if (frameGuessStarted_) return;
  frameGuessStarted_ = true;
  const auto captured = sessionID_;
  frameGuessTask_.start(platform::Clock::durationOf(realCaretHoldSeconds), [this, captured] {
    if (sessionID_ != captured || sawRealCaret_) return;
    frameGuessGraceElapsed_ = true;
    log("INDICATOR START: no caret after 1.5 s bundle=" + targetBundleID_.value_or("nil") + "; shown " +
        (lastCaretRect_ ? "at the field's frame" : "in the app's front window"));
    showCurrentPositionIfFrontmost();
  });
}

void DictationIndicatorController::startVisibilityMonitoring(DictationSessionID id) {
  visibilityTask_.cancel();
  visibilityTask_.start(platform::Clock::Duration::zero(), [this, id] { visibilityPass(id); });
}

void DictationIndicatorController::visibilityPass(DictationSessionID id) {
  if (sessionID_ != id) return;
  showCurrentPositionIfFrontmost();
  if (sessionID_ != id) return;
  visibilityTask_.start(platform::Clock::durationOf(visibilityIntervalSeconds), [this, id] { visibilityPass(id); });
}

void DictationIndicatorController::finishMouseInteraction(Point origin, bool didMove) {
  if (!panel_ || !sessionID_) return;
  if (didMove) {
    auto screen = placement_.screenContainingPanelAt(origin);
    if (!screen) screen = placement_.fallbackScreen();
    if (!screen) return;
    pinnedOrigin_ = IndicatorPlacement::panelClamp(origin, screen->visibleFrame);
    panel_->setOrigin(*pinnedOrigin_);
    log("INDICATOR DRAG: pinned for session at x=" + whole(pinnedOrigin_->x) + " y=" + whole(pinnedOrigin_->y));
  } else {
    showCurrentPositionIfFrontmost();
  }
  startVisibilityMonitoring(*sessionID_);
}

}  // namespace tamsel::app::indicator
