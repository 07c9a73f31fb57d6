#include "app/coordination/presentation_observation.h"

#include <cmath>
#include <cstdio>
#include <limits>

#include "app/capture/field/monospace_cells.h"
#include "platform/async/sleep.h"

namespace tamsel::app::coordination {

using platform::async::Async;
using namespace std::chrono_literals;

namespace {

ScreenRect screenRect(const field::Rect& rect) { return {rect.x, rect.y, rect.width, rect.height}; }

ScreenRect nonNegative(ScreenRect rect) {
  rect.width = std::abs(rect.width);
  rect.height = std::abs(rect.height);
  return rect;
}

// "<minX>,<minY> <width>x<height>", each truncated to a whole number.
std::string outlineText(const std::optional<field::Rect>& outline) {
  if (!outline) return "none";
  const auto whole = [](double v) { return std::to_string(static_cast<long long>(std::trunc(v))); };
  return whole(outline->x) + "," + whole(outline->y) + " " + whole(outline->width) + "x" + whole(outline->height);
}

// A quotient that must be a whole number the grid arithmetic can use.
bool usableWhole(double value) {
  return std::isfinite(value) && value >= static_cast<double>(std::numeric_limits<std::int64_t>::min()) &&
         value <= static_cast<double>(std::numeric_limits<std::int64_t>::max());
}

}  // namespace

PresentationObservation::PresentationObservation(platform::async::MainActor& main, platform::Clock& clock,
                                                 SessionPresentations& presentations, Reads reads)
    : main_(main), clock_(clock), presentations_(presentations), reads_(std::move(reads)) {}

PresentationObservation::~PresentationObservation() {
  for (auto& [id, task] : tasks_) task.cancel();
}

std::vector<ScreenRect> PresentationObservation::bottomLeftScreens(const std::vector<field::Rect>& topLeft) {
  std::vector<ScreenRect> frames;
  if (topLeft.empty()) return frames;
  const double primaryHeight = topLeft.front().y + topLeft.front().height;
  for (const field::Rect& screen : topLeft) frames.push_back(screenRect(field::bottomLeft(screen, primaryHeight)));
  return frames;
}

bool PresentationObservation::validScreenRect(const ScreenRect& rect, const std::vector<ScreenRect>& screens) {
  if (!std::isfinite(rect.x) || !std::isfinite(rect.y) || !std::isfinite(rect.width) || !std::isfinite(rect.height))
    return false;
  if (rect.height < 1) return false;
  const double cx = rect.x + rect.width / 2, cy = rect.y + rect.height / 2;
  for (const ScreenRect& s : screens)
    if (cx >= s.x && cx < s.x + s.width && cy >= s.y && cy < s.y + s.height) return true;
  return false;
}

bool PresentationObservation::compositionYoungerThan(const platform::Uuid& id, platform::Clock::Duration age) const {
  const auto found = compositions_.find(id);
  return found != compositions_.end() && clock_.now() - found->second.at < age;
}

void PresentationObservation::start(const platform::Uuid& id, TargetApp target) {
  if (auto found = tasks_.find(id); found != tasks_.end()) {
    auto task = std::move(found->second);
    tasks_.erase(found);
    task.cancel();
    reads_.retire(std::move(task));
  }
  // The loop holds the identifier and the target; this object cancels every loop when it goes, and
  // a cancelled loop touches nothing of it after its current await.
  auto task = platform::async::spawn(main_.executor(), [this, id, target]() -> Async<void> {
    std::optional<std::string> lastFieldLine;
    for (bool first = true;; first = false) {
      if (platform::async::isCancelled()) co_return;
      const auto started = clock_.now();
      auto ticking = tick(id, target, first, lastFieldLine);
      if (!co_await ticking) co_return;
      const auto spent = clock_.now() - started;
      const auto pause = std::max<platform::Clock::Duration>(tickPeriod - spent, minimumPause);
      auto sleeping = platform::async::sleep(pause, clock_);
      if (!co_await sleeping) co_return;
    }
  });
  if (!task.isFinished()) tasks_.emplace(id, std::move(task));
}

Async<bool> PresentationObservation::tick(const platform::Uuid& id, const TargetApp& target, bool first,
                                          std::optional<std::string>& lastFieldLine) {
  const auto started = clock_.now();
  const SessionPresentation* stored = presentations_.find(id);
  if (!stored) co_return false;
  const bool imeRectFresh = stored->caret && stored->caret->source == ScreenCaretSource::imeComposition &&
                            compositionYoungerThan(id, compositionFreshness);
  enum class Outcome { keep, hide, newCaret };
  Outcome outcome = Outcome::keep;
  std::optional<ScreenCaret> made;
  if (target.pid && target.pid != reads_.frontmostProcessIdentifier()) {
    outcome = Outcome::hide;
  } else if (!(imeRectFresh && stored->indicatorPhase == SessionIndicatorPhase::markedText)) {
    auto reading = reads_.fieldGeometry(target.pid);
    const std::optional<field::AXFieldGeometry> geometry = co_await reading;
    // Other writers may have run while the read was awaited; a cancelled loop touches nothing more.
    if (platform::async::isCancelled()) co_return false;
    stored = presentations_.find(id);
    if (!stored) co_return false;
    if (!geometry) {
      outcome = Outcome::keep;
    } else if (!geometry->onScreen) {
      outcome = Outcome::hide;
    } else if (!validScreenRect(screenRect(geometry->caret))) {
      outcome = Outcome::keep;
    } else if (stored->caret && stored->caret->source == ScreenCaretSource::imeComposition &&
               (imeRectFresh || geometry->caretFromFrame)) {
      outcome = Outcome::keep;
    } else {
      auto making = caretFrom(id, target, *geometry, stored->indicatorPhase, imeRectFresh, lastFieldLine);
      made = co_await making;
      if (platform::async::isCancelled()) co_return false;
      outcome = Outcome::newCaret;
    }
  }
  presentations_.update(id, [&](SessionPresentation& presentation) {
    presentation.frequencyLevels = reads_.frequencyLevels();
    presentation.caretObservationComplete = true;
    if (outcome == Outcome::newCaret) presentation.caret = made;
    if (outcome == Outcome::hide) presentation.caret.reset();
  });
  if (first) {
    char line[200];
    std::snprintf(line, sizeof line, "Initial caret observation session=%s resolved=%s duration_ms=%f", id.uuidString().c_str(),
                  outcome == Outcome::newCaret ? "true" : "false",
                  std::chrono::duration<double, std::milli>(clock_.now() - started).count());
    reads_.info(line);
  }
  co_return true;
}

Async<ScreenCaret> PresentationObservation::caretFrom(const platform::Uuid& id, const TargetApp& target,
                                                      const field::AXFieldGeometry& geometry, SessionIndicatorPhase phase,
                                                      bool imeRectFresh, std::optional<std::string>& lastFieldLine) {
  std::optional<ScreenRect> outline;
  if (geometry.outline && validScreenRect(screenRect(*geometry.outline))) outline = screenRect(*geometry.outline);
  ScreenRect caret = screenRect(geometry.caret);
  if (!geometry.caretFromFrame) {
    const auto composition = compositions_.find(id);
    if (geometry.role != ownTextViewRole && composition != compositions_.end() &&
        clock_.now() - composition->second.at < compositionEvidenceAge && composition->second.rect.height >= 1) {
      const ScreenRect& ime = composition->second.rect;
      if (std::abs(caret.y - (ime.y + ime.height)) <= 2) {
        if (!axLineShift_[id]) reads_.text("INDICATOR accessibility: one line high in this app; lowered");
        axLineShift_[id] = true;
      } else if (std::abs(caret.y - ime.y) <= 2) {
        axLineShift_[id] = false;
      }
    }
    if (const auto shift = axLineShift_.find(id); shift != axLineShift_.end() && shift->second) caret.y -= caret.height;
  }
  auto estimating = monospaceEstimate(id, target, phase, imeRectFresh, geometry, caret);
  const std::optional<ScreenRect> estimate = co_await estimating;
  const ScreenCaret made{nonNegative(estimate.value_or(caret)),
                         geometry.caretFromFrame ? ScreenCaretSource::fieldFrame : ScreenCaretSource::accessibility, outline};
  std::string line = "INDICATOR FIELD: role=" + platform::accessibility::roleWords(geometry.role) +
                     " caret=" + (geometry.caretFromFrame ? "frame" : "accessibility") +
                     " outline=" + outlineText(geometry.outline);
  if (line != lastFieldLine) {
    reads_.text(line);
    lastFieldLine = std::move(line);
  }
  co_return made;
}

Async<std::optional<ScreenRect>> PresentationObservation::monospaceEstimate(const platform::Uuid& id, const TargetApp& target,
                                                                           SessionIndicatorPhase phase, bool imeRectFresh,
                                                                           field::AXFieldGeometry geometry, ScreenRect axCaret) {
  const bool showsMarkedText = !target.bundleID || target.bundleID->empty() || !reads_.isCommitOnly(target.bundleID);
  // Exactly 1 s old still blocks: only an older rectangle allows the estimate.
  const auto composition = compositions_.find(id);
  const bool compositionOld =
      composition == compositions_.end() || clock_.now() - composition->second.at > compositionEvidenceAge;
  if (!showsMarkedText || phase != SessionIndicatorPhase::markedText || imeRectFresh || geometry.caretFromFrame ||
      geometry.role == ownTextViewRole || !compositionOld)
    co_return std::nullopt;
  const std::string live = reads_.liveText(id);
  if (live.empty()) co_return std::nullopt;

  const auto stuck = stuckAXCaret_.find(id);
  if (stuck == stuckAXCaret_.end()) {
    stuckAXCaret_[id] = {axCaret, false};
    co_return std::nullopt;
  }
  if (stuck->second.moved) co_return std::nullopt;
  if (std::abs(axCaret.x - stuck->second.rect.x) > 1 || std::abs(axCaret.y - stuck->second.rect.y) > 1) {
    stuck->second.moved = true;
    co_return std::nullopt;
  }

  if (!monospaceGrid_.contains(id)) {
    auto probing = reads_.monospaceGrid(target.pid);
    const std::optional<field::AXMonospaceGrid> probed = co_await probing;
    if (platform::async::isCancelled()) co_return std::nullopt;
    monospaceGrid_[id] = probed;
    reads_.text(probed ? "INDICATOR ESTIMATE: monospace cell=" + std::to_string(static_cast<long long>(probed->cell)) +
                             " field=" + std::to_string(static_cast<long long>(probed->fieldWidth))
                       : std::string("INDICATOR ESTIMATE: not a monospaced field; none"));
  }
  const auto grid = monospaceGrid_.find(id);
  if (grid == monospaceGrid_.end() || !grid->second || !(grid->second->cell > 0)) co_return std::nullopt;
  const field::AXMonospaceGrid g = *grid->second;
  const double columnsQuotient = std::trunc(g.fieldWidth / g.cell);
  const double startQuotient = std::round((axCaret.x - g.fieldMinX) / g.cell);  // halves away from zero
  if (!usableWhole(columnsQuotient) || !usableWhole(startQuotient)) co_return std::nullopt;
  const std::int64_t columns = std::max<std::int64_t>(1, static_cast<std::int64_t>(columnsQuotient));
  const std::int64_t start = std::max<std::int64_t>(0, static_cast<std::int64_t>(startQuotient));
  const std::int64_t total = start + field::monospaceCells(live);
  co_return ScreenRect{g.fieldMinX + g.cell * static_cast<double>(total % columns),
                       axCaret.y - axCaret.height * static_cast<double>(total / columns), 0, axCaret.height};
}

void PresentationObservation::acceptCompositionRect(const platform::Uuid& id, ScreenRect rect) {
  if (!validScreenRect(rect)) return;
  compositions_[id] = {rect, clock_.now()};
  presentations_.update(id, [&](SessionPresentation& presentation) {
    presentation.caret = ScreenCaret{nonNegative(rect), ScreenCaretSource::imeComposition, std::nullopt};
    presentation.caretObservationComplete = true;
  });
}

void PresentationObservation::forget(const platform::Uuid& id) {
  if (auto found = tasks_.find(id); found != tasks_.end()) {
    auto task = std::move(found->second);
    tasks_.erase(found);
    task.cancel();
    reads_.retire(std::move(task));
  }
  compositions_.erase(id);
  stuckAXCaret_.erase(id);
  monospaceGrid_.erase(id);
  axLineShift_.erase(id);
}

std::vector<platform::async::Task<void>> PresentationObservation::takeAll() {
  std::vector<platform::async::Task<void>> tasks;
  for (auto& [id, task] : tasks_) tasks.push_back(std::move(task));
  tasks_.clear();
  compositions_.clear();
  stuckAXCaret_.clear();
  monospaceGrid_.clear();
  axLineShift_.clear();
  return tasks;
}

bool PresentationObservation::keeps(const platform::Uuid& id) const {
  return tasks_.contains(id) || compositions_.contains(id) || stuckAXCaret_.contains(id) || monospaceGrid_.contains(id) ||
         axLineShift_.contains(id);
}

}  // namespace tamsel::app::coordination
