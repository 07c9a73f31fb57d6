#include "app/capture/field/atspi_geometry.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

#include "app/capture/field/focused_field_context.h"
#include "app/capture/field/field_text.h"
#include "platform/base/check.h"

namespace tamsel::app::field {

namespace ax = platform::accessibility;
using ax::AXElementRef;
namespace AXNames = ax::AXNames;

namespace {

constexpr auto windowCacheLifetime = std::chrono::milliseconds(200);
constexpr std::u16string_view hairSpace = u"\u200A";
constexpr int gridSamples = 8;

bool finite(const Rect& r) {
  return std::isfinite(r.x) && std::isfinite(r.y) && std::isfinite(r.width) && std::isfinite(r.height);
}

Rect inset(const Rect& r, double dx, double dy) { return {r.x + dx, r.y + dy, r.width - 2 * dx, r.height - 2 * dy}; }

std::optional<Rect> copyRect(const ax::Accessibility& access, const AXElementRef& element, std::string_view attribute,
                             const ax::AXValue& parameter) {
  auto value = access.copyParameterizedAttributeValue(element, attribute, parameter);
  if (!value) return std::nullopt;
  const auto* rect = std::get_if<Rect>(&*value);
  if (rect == nullptr) return std::nullopt;
  return *rect;
}

template <class T>
std::optional<T> copyAs(const ax::Accessibility& access, const AXElementRef& element, std::string_view attribute) {
  auto value = access.copyAttributeValue(element, attribute);
  if (!value) return std::nullopt;
  const auto* typed = std::get_if<T>(&*value);
  if (typed == nullptr) return std::nullopt;
  return *typed;
}

// "AXPosition" and "AXSize" as one frame: both read, a finite origin and a positive size.
std::optional<Rect> frameOf(const ax::Accessibility& access, const AXElementRef& element) {
  auto position = copyAs<ax::Point>(access, element, AXNames::position);
  auto size = copyAs<ax::Size>(access, element, AXNames::size);
  if (!position || !size) return std::nullopt;
  if (!std::isfinite(position->x) || !std::isfinite(position->y) || !(size->width > 0) || !(size->height > 0)) {
    return std::nullopt;
  }
  return Rect{position->x, position->y, size->width, size->height};
}

// A caret answer: finite, one line high, and narrow (no wider than high; up to 12 for short lines).
bool usableCaret(const Rect& r) {
  if (!finite(r) || !(r.height > 0)) return false;
  return r.height >= 12 ? r.width <= r.height : r.width <= 12;
}

Rect caretFromFrame(const Rect& frame) {
  double h = std::min(frame.height, 18.0);
  double offset = (frame.height - h) / 2;
  if (offset >= 6 && frame.height >= 2 * h) offset = 6;  // tall fields keep the caret near their first line
  return {frame.x, frame.y + offset, 0, h};
}

std::string tenths(const std::vector<Rect>& samples) {
  std::string out = "[";
  for (std::size_t i = 0; i < samples.size(); ++i) {
    if (i > 0) out += ", ";
    out += std::to_string(static_cast<long long>(samples[i].width * 10));
  }
  return out + "]";
}

}  // namespace

Rect bottomLeft(const Rect& topLeft, double height) {
  return {topLeft.x, height - (topLeft.y + topLeft.height), topLeft.width, topLeft.height};
}

AXGeometry::AXGeometry(ax::Accessibility& access, ax::Workspace& workspace, FrontmostApplication& frontmost,
                       platform::Clock& uptime, FieldLog log)
    : ax_(access), workspace_(workspace), frontmost_(frontmost), uptime_(uptime), log_(std::move(log)) {}

std::optional<double> AXGeometry::primaryHeight() const {
  auto screens = workspace_.screens();
  if (screens.empty()) return std::nullopt;
  return screens.front().maxY();
}

// --- Field and caret ---------------------------------------------------------------------------------

platform::async::Async<std::optional<AXFieldGeometry>> AXGeometry::axReadFieldGeometry(std::optional<std::int32_t> pid) {
  if (!pid || !ax_.isProcessTrusted()) co_return std::nullopt;
  auto height = primaryHeight();
  if (!height) co_return std::nullopt;
  std::optional<AXFieldGeometry> geometry;
  if (*pid != ax_.processIdentifier()) {
    auto read = fieldGeometryOnQueue(*pid);
    geometry = co_await std::move(read);
  } else {
    if (ownTextView_)
      if (auto own = ownTextView_()) co_return own;
    geometry = axReadFieldGeometryTopLeft(*pid);
    if (geometry) {
      auto test = windowOnScreenOnQueue(*pid, geometry->caret);
      geometry->onScreen = co_await std::move(test);
    }
  }
  if (!geometry) co_return std::nullopt;
  geometry->caret = bottomLeft(geometry->caret, *height);
  if (geometry->outline) geometry->outline = bottomLeft(*geometry->outline, *height);
  co_return geometry;
}

platform::async::Async<std::optional<AXFieldGeometry>> AXGeometry::fieldGeometryOnQueue(std::int32_t pid) {
  platform::async::Hop hop(caretReadQueue_.executor());
  co_await hop;
  auto geometry = axReadFieldGeometryTopLeft(pid);
  if (geometry) geometry->onScreen = axWindowOnScreen(pid, geometry->caret);
  co_return geometry;
}

platform::async::Async<bool> AXGeometry::windowOnScreenOnQueue(std::int32_t pid, Rect caret) {
  platform::async::Hop hop(caretReadQueue_.executor());
  co_await hop;
  co_return axWindowOnScreen(pid, caret);
}

std::optional<AXFieldGeometry> AXGeometry::axReadFieldGeometryTopLeft(std::int32_t pid) const {
  auto element = ax::copyElement(ax_, ax::Accessibility::applicationElement(pid), AXNames::focusedUIElement);
  if (!element) return std::nullopt;
  auto role = copyUTF8(ax_, *element, AXNames::role).value_or("?");
  bool textField = isTextRole(role) || ax_.isAttributeSettable(*element, AXNames::value).value_or(false);
  // A password field's value is never read: it counts as unreadable.
  bool secure = isSecureField(ax_, *element);

  std::optional<Rect> outline;
  std::optional<Rect> frame;
  bool blank = false;
  if (textField && !secure) {
    if (auto value = copyUTF8(ax_, *element, AXNames::value)) {
      frame = frameOf(ax_, *element);
      blank = isBlankContent(*value);
      if (!frame && blank) return std::nullopt;
      if (frame) outline = role == "AXTextField" ? inset(*frame, -2, -2) : inset(*frame, -8, -5);
    }
  }
  // The caret of an empty field is never asked for.
  if (!(frame && blank)) {
    if (auto caret = insertionPoint(*element, secure)) return AXFieldGeometry{*caret, outline, role, false, true};
    if (!outline) return std::nullopt;
  }
  return AXFieldGeometry{caretFromFrame(*frame), outline, role, true, true};
}

std::optional<Rect> AXGeometry::insertionPoint(const AXElementRef& element, bool secure) const {
  bool placeholderSelection = !secure && ax::copyText(ax_, element, AXNames::selectedText) == std::u16string(hairSpace);
  auto range = ax::copyRange(ax_, element, AXNames::selectedTextRange);
  if (!range) return std::nullopt;
  std::int64_t index = range->location;
  if (!placeholderSelection) {
    auto length = std::max<std::int64_t>(range->length, 0);
    // A selection reaching past the integer range gives no caret through ranges.
    if (index > std::numeric_limits<std::int64_t>::max() - length) return std::nullopt;
    index += length;
  }
  index = std::max<std::int64_t>(index, 0);
  auto caret = copyRect(ax_, element, AXNames::boundsForRange, ax::AXValue{ax::TextRange{index, 0}});
  if (caret && usableCaret(*caret)) return caret;
  // Text-marker ranges do not exist on this desktop's interface: the range answer decides.
  return std::nullopt;
}

bool AXGeometry::axWindowOnScreen(std::int32_t pid, Rect caret) {
  TAMSEL_CHECK(caretReadQueue_.isCurrent(), "the window cache is read only on the caret-read queue");
  auto now = uptime_.now();
  if (!windowCache_ || now - windowCache_->at > windowCacheLifetime) {
    WindowCache cache{now, {}};
    for (const auto& window : workspace_.windowList(true)) cache.bounds[window.ownerPid].push_back(window.bounds);
    windowCache_ = std::move(cache);
  }
  auto found = windowCache_->bounds.find(pid);
  if (found == windowCache_->bounds.end()) return false;
  ax::Point centre{caret.x + caret.width / 2, caret.y + caret.height / 2};
  return std::any_of(found->second.begin(), found->second.end(),
                     [&](const Rect& window) { return inset(window, -2, -2).contains(centre); });
}

// --- Terminal grid -------------------------------------------------------------------------------------

platform::async::Async<std::optional<AXMonospaceGrid>> AXGeometry::axMonospaceGrid(std::optional<std::int32_t> pid) {
  if (!pid || *pid == ax_.processIdentifier() || !ax_.isProcessTrusted()) co_return std::nullopt;
  auto read = monospaceGridOnQueue(*pid);
  co_return co_await std::move(read);
}

platform::async::Async<std::optional<AXMonospaceGrid>> AXGeometry::monospaceGridOnQueue(std::int32_t pid) {
  platform::async::Hop hop(caretReadQueue_.executor());
  co_await hop;
  co_return axMonospaceGridTopLeft(pid);
}

std::optional<AXMonospaceGrid> AXGeometry::axMonospaceGridTopLeft(std::int32_t pid) const {
  auto element = ax::copyElement(ax_, ax::Accessibility::applicationElement(pid), AXNames::focusedUIElement);
  if (!element) {
    log_.write("INDICATOR ESTIMATE: no focused element");
    return std::nullopt;
  }
  auto range = ax::copyRange(ax_, *element, AXNames::selectedTextRange);
  if (!range || range->location < 1 || !range->found()) {
    log_.write("INDICATOR ESTIMATE: no selection before the caret");
    return std::nullopt;
  }
  const std::int64_t location = range->location;
  std::vector<Rect> samples;
  for (std::int64_t i = 1; i <= std::min<std::int64_t>(location, gridSamples); ++i) {
    auto sample = copyRect(ax_, *element, AXNames::boundsForRange, ax::AXValue{ax::TextRange{location - i, 1}});
    // A non-finite answer ends the samples like any other unusable one.
    if (!sample || !finite(*sample) || !(sample->width > 0)) break;
    if (!samples.empty() && std::abs(sample->y - samples.front().y) > 0.5) break;
    samples.push_back(*sample);
  }
  double cell = samples.empty() ? 0 : samples.front().width;
  bool grid = samples.size() >= 2 && cell > 1 && cell < 64 &&
              std::all_of(samples.begin(), samples.end(), [&](const Rect& s) { return std::abs(s.width - cell) < 0.5; });
  if (!grid) {
    log_.write("INDICATOR ESTIMATE: cells differ: " + tenths(samples));
    return std::nullopt;
  }
  auto n = static_cast<std::int64_t>(samples.size());
  auto span = copyRect(ax_, *element, AXNames::boundsForRange, ax::AXValue{ax::TextRange{location - n, n}});
  if (span && finite(*span) && span->width > 0 && std::abs(span->width - cell * static_cast<double>(n)) > 1) {
    log_.write("INDICATOR ESTIMATE: span " + std::to_string(static_cast<long long>(span->width)) + " is not " +
               std::to_string(n) + " cells of " + std::to_string(static_cast<long long>(cell)));
    return std::nullopt;
  }
  auto position = copyAs<ax::Point>(ax_, *element, AXNames::position);
  auto size = copyAs<ax::Size>(ax_, *element, AXNames::size);
  if (!position || !size || !(size->width > cell)) {
    log_.write("INDICATOR ESTIMATE: no field frame");
    return std::nullopt;
  }
  double left = std::min_element(samples.begin(), samples.end(), [](const Rect& a, const Rect& b) { return a.x < b.x; })->x;
  double fieldMinX = left - cell * std::floor((left - position->x) / cell);
  return AXMonospaceGrid{cell, fieldMinX, size->width - (fieldMinX - position->x)};
}

// --- Selection -------------------------------------------------------------------------------------------

platform::async::Async<std::optional<AXSelection>> AXGeometry::axFrontmostSelection() {
  if (ownSelection_)
    if (auto own = ownSelection_()) co_return own;
  if (!ax_.isProcessTrusted()) co_return std::nullopt;
  auto pid = frontmost_.processIdentifier();
  if (!pid || *pid == ax_.processIdentifier()) co_return std::nullopt;
  auto height = primaryHeight();
  if (!height) co_return std::nullopt;
  auto read = selectionOnQueue(*pid);
  auto selection = co_await std::move(read);
  if (selection && selection->rect) selection->rect = bottomLeft(*selection->rect, *height);
  co_return selection;
}

platform::async::Async<std::optional<AXSelection>> AXGeometry::selectionOnQueue(std::int32_t pid) {
  platform::async::Hop hop(caretReadQueue_.executor());
  co_await hop;
  auto element = ax::copyElement(ax_, ax::Accessibility::applicationElement(pid), AXNames::focusedUIElement);
  if (!element || isSecureField(ax_, *element)) co_return std::nullopt;
  auto text = copyUTF8(ax_, *element, AXNames::selectedText);
  if (!text || text->empty()) co_return std::nullopt;
  AXSelection selection{std::move(*text), std::nullopt};
  if (auto range = ax_.copyAttributeValue(*element, AXNames::selectedTextRange)) {
    auto rect = copyRect(ax_, *element, AXNames::boundsForRange, *range);
    if (rect && finite(*rect) && rect->height > 0 && rect->width < 4000) selection.rect = rect;
  }
  co_return selection;
}

}  // namespace tamsel::app::field
