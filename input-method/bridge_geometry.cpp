// Insertion geometry: where dictated text goes on screen, measured through the client and sent to
// the application as compositionRect: once at the claim (selection, caret, empty marked text, a
// one-unit placeholder with deferred retries), then from the animation frames (the end of the
// marked text through a chain of fallbacks).
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cmath>

#include "input-method/bridge.h"
#include "input-method/bridge_helpers.h"

namespace tamsel::input_method {

using platform::input_method_kit::IMKTextInput;
using platform::input_method_kit::NSNotFound;
using platform::input_method_kit::Rect;
using platform::input_method_kit::TextRange;

namespace {

constexpr char16_t placeholder[] = u"⬢";

Rect characterRect(const IMKTextInput& client, TextRange range) {
  TextRange actual{NSNotFound, 0};
  return client.firstRect(range, &actual);
}

struct LineRect {
  Rect rect;
  std::optional<platform::input_method_kit::FontAttributes> font;
};
LineRect lineRect(const IMKTextInput& client, std::int64_t index) {
  Rect rect{};
  auto font = client.attributes(index, &rect);
  return {rect, font};
}

bool atOrigin(const Rect& rect) { return rect.x == 0 && rect.y == 0; }

std::string integer(double value) {
  if (!std::isfinite(value)) return "nan";
  return std::to_string(static_cast<std::int64_t>(value));
}
std::string rectNote(const Rect& rect) {
  return integer(rect.x) + "," + integer(rect.y) + " " + integer(rect.width) + "x" + integer(rect.height);
}

}  // namespace

bool Bridge::isValidClientRect(const Rect& rect) {
  auto finite = std::isfinite(rect.x) && std::isfinite(rect.y) && std::isfinite(rect.width) && std::isfinite(rect.height);
  return finite && std::abs(rect.x) < 100000 && std::abs(rect.y) < 100000 && rect.width >= 0 && rect.width < 100000 &&
         rect.height >= 1 && rect.height < 1000;
}

std::string Bridge::describeRange(TextRange range) {
  auto location = range.location == NSNotFound ? std::string("notfound") : std::to_string(range.location);
  return "{" + location + "," + std::to_string(range.length) + "}";
}

std::string Bridge::probeClientSnapshot(const IMKTextInput& client) {
  return "sel=" + describeRange(client.selectedRange()) + " marked=" + describeRange(client.markedRange()) +
         " len=" + std::to_string(client.length());
}

std::int64_t Bridge::cellCount(const std::string& text) {
  std::int64_t cells = 0;
  std::int32_t offset = 0;
  const auto length = static_cast<std::int32_t>(text.size());
  while (offset < length) {
    UChar32 scalar = 0;
    U8_NEXT(text.data(), offset, length, scalar);
    if (scalar < 0) {
      ++cells;
      continue;
    }
    auto category = u_charType(scalar);
    if (category == U_NON_SPACING_MARK || category == U_FORMAT_CHAR) continue;
    bool wide = (scalar >= 0x1100 && scalar <= 0x115F) || (scalar >= 0x2E80 && scalar <= 0xA4CF) ||
                (scalar >= 0xAC00 && scalar <= 0xD7A3) || (scalar >= 0xF900 && scalar <= 0xFAFF) ||
                (scalar >= 0xFE30 && scalar <= 0xFE4F) || (scalar >= 0xFF00 && scalar <= 0xFF60) ||
                (scalar >= 0xFFE0 && scalar <= 0xFFE6) || u_hasBinaryProperty(scalar, UCHAR_EMOJI_PRESENTATION);
    cells += wide ? 2 : 1;
  }
  return cells;
}

void Bridge::sendRect(double x, double y, double width, double height) {
  surroundings_.send(protocol::InputToTamsel{protocol::InputToTamsel::CompositionRect{x, y, width, height, activeBundleID()}});
}

bool Bridge::publishRect(IMKTextInput& client, std::int64_t caretLocation) {
  auto rect = characterRect(client, {caretLocation, 0});
  if (!isValidClientRect(rect)) return false;
  sendRect(rect.minX(), rect.minY() - rect.height, rect.width, rect.height);
  return true;
}

bool Bridge::publishSelectionRect(IMKTextInput& client, TextRange selection) {
  auto end = selection.location + selection.length;
  auto glyph = characterRect(client, {end - 1, 1});
  if (isValidClientRect(glyph) && glyph.width > 0 && !atOrigin(glyph)) {
    sendRect(glyph.maxX(), glyph.minY() - glyph.height, 0, glyph.height);
    return true;
  }
  auto line = lineRect(client, end - 1).rect;
  if (!isValidClientRect(line) || atOrigin(line)) return false;
  sendRect(line.maxX(), line.minY(), 0, line.height);
  return true;
}

bool Bridge::publishMarkedGlyphRect(IMKTextInput& client, std::int64_t expectedLength) {
  auto marked = client.markedRange();
  if (marked.location == NSNotFound || marked.length != expectedLength) return false;
  auto glyph = characterRect(client, marked);
  if (isValidClientRect(glyph) && glyph.width > 0 && glyph.width <= std::max(2 * glyph.height, 64.0)) {
    beeRect_ = Rect{glyph.minX(), glyph.minY() - glyph.height, glyph.width, glyph.height};
  } else {
    auto line = lineRect(client, marked.location).rect;
    if (!isValidClientRect(line) || atOrigin(line)) return false;
    beeRect_ = Rect{line.minX(), line.minY(), std::max(0.9 * line.height, 12.0), line.height};
  }
  sendRect(beeRect_->x, beeRect_->y, beeRect_->width, beeRect_->height);
  return true;
}

void Bridge::establishInitialInsertionGeometry(IMKTextInput* rawClient) {
  if (!rawClient) return;
  auto client = controller_ && controller_->client.get() == rawClient ? controller_->client : nullptr;
  auto selection = rawClient->selectedRange();
  auto publishCaret = [&] {
    if (auto end = selectionEnd(selection)) return publishRect(*rawClient, *end);
    return false;
  };
  if (const auto* route = live(); route && route->commitOnly) {
    publishCaret();
    return;
  }
  if (insertionGeometryProbeAttempted_) {
    if (!layoutGeometryClient_) publishCaret();
    return;
  }
  const bool nonEmptySelection =
      selection.location != NSNotFound && selection.length != NSNotFound && selection.length >= 1;
  if (nonEmptySelection) {
    insertionGeometryProbeAttempted_ = true;
    auto published = publishSelectionRect(*rawClient, selection);
    surroundings_.log("📍 INSERTION GEOMETRY source=selection published=" + boolText(published) + " " +
                      probeClientSnapshot(*rawClient) + " (no bee: the dictation replaces it)");
    return;
  }
  if (selectionEnd(selection) && publishCaret()) {
    surroundings_.log("📍 INSERTION GEOMETRY source=direct " + probeClientSnapshot(*rawClient));
  }
  insertionGeometryProbeAttempted_ = true;
  auto before = probeClientSnapshot(*rawClient);
  rawClient->setMarkedText(u"", {0, 0}, {NSNotFound, 0});
  surroundings_.log("📍 INSERTION GEOMETRY source=empty-marked-text before=" + before +
                    " after=" + probeClientSnapshot(*rawClient));
  if (client) stageLayoutInsertionGeometry(client);
}

void Bridge::stageLayoutInsertionGeometry(const std::shared_ptr<IMKTextInput>& client) {
  auto emptyMarked = client->markedRange();
  auto selection = client->selectedRange();
  if (emptyMarked.location == NSNotFound || emptyMarked.length != 0) {
    surroundings_.log("📍 INSERTION GEOMETRY source=bee skipped emptyMarked=" + describeRange(emptyMarked) +
                      " selection=" + describeRange(selection));
    return;
  }
  clearLayoutGeometryPlaceholder("superseded probe");
  auto before = probeClientSnapshot(*client);
  const bool nonEmptySelection =
      selection.location != NSNotFound && selection.length != NSNotFound && selection.length >= 1;
  TextRange replacement = nonEmptySelection ? TextRange{selection.location, 0} : TextRange{NSNotFound, 0};
  client->setPlaceholderMarkedText(placeholder, {1, 0}, replacement);
  auto staged = probeClientSnapshot(*client);
  auto marked = client->markedRange();
  if (marked.location == NSNotFound || marked.length != 1) {
    client->setMarkedText(u"", {0, 0}, {NSNotFound, 0});
    surroundings_.log("📍 INSERTION GEOMETRY source=bee rejected before=" + before + " staged=" + staged +
                      " cleared=" + probeClientSnapshot(*client));
    return;
  }
  layoutGeometryClient_ = client;
  layoutGeometryMarkedRange_ = marked;
  auto published = publishMarkedGlyphRect(*client, 1);
  if (!published) {
    if (auto end = selectionEnd(client->selectedRange())) published = publishRect(*client, *end);
  }
  surroundings_.log("📍 INSERTION GEOMETRY source=bee published=" + boolText(published) + " before=" + before +
                    " staged=" + staged);
  if (published) return;
  auto stagedAt = timers().now();
  startTask(layoutGeometryClearTask_, std::chrono::milliseconds(layoutGeometryRetryMs[0]),
            [this, client, stagedAt] { deferredPlaceholderProbe(client, 1, 0, stagedAt); });
}

void Bridge::deferredPlaceholderProbe(std::shared_ptr<IMKTextInput> client, std::int64_t length, std::size_t attempt,
                                      platform::Clock::Instant stagedAt) {
  if (layoutGeometryClient_ != client) return;
  auto published = publishMarkedGlyphRect(*client, length);
  if (!published) {
    if (auto end = selectionEnd(client->selectedRange())) published = publishRect(*client, *end);
  }
  const int after = layoutGeometryRetryMs[attempt];
  if (published) {
    surroundings_.log("📍 INSERTION GEOMETRY source=bee-deferred published=true after=" + std::to_string(after) + "ms");
    return;
  }
  if (attempt + 1 == layoutGeometryRetryMs.size()) {
    auto pointer = surroundings_.workspace.mouseLocation();
    bool inMarked = false;
    auto index = client->characterIndex(pointer, &inMarked);
    surroundings_.log("📍 INSERTION GEOMETRY characterIndex(at pointer " + integer(pointer.x) + "," + integer(pointer.y) +
                      ")=" + (index == NSNotFound ? std::string("NSNotFound") : std::to_string(index)) +
                      " inMarked=" + boolText(inMarked));
    auto marked = client->markedRange();
    surroundings_.log("📍 INSERTION GEOMETRY source=bee-deferred published=false after=500ms raw=" +
                      rectNote(characterRect(*client, marked)) + " marked=" + describeRange(marked));
    return;
  }
  auto next = stagedAt + std::chrono::milliseconds(layoutGeometryRetryMs[attempt + 1]);
  auto task = layoutGeometryClearTask_;
  continueTaskAt(task, next, [this, client, length, attempt, stagedAt] {
    deferredPlaceholderProbe(client, length, attempt + 1, stagedAt);
  });
}

void Bridge::clearLayoutGeometryPlaceholder(const std::string& reason) {
  cancel(layoutGeometryClearTask_);
  if (!layoutGeometryClient_) return;
  auto client = std::move(layoutGeometryClient_);
  layoutGeometryClient_.reset();
  auto expected = layoutGeometryMarkedRange_;
  layoutGeometryMarkedRange_ = {NSNotFound, 0};
  auto current = client->markedRange();
  if (current == expected) {
    auto before = probeClientSnapshot(*client);
    client->setMarkedText(u"", {0, 0}, {NSNotFound, 0});
    surroundings_.log("📍 INSERTION GEOMETRY source=bee cleared reason=" + reason + " before=" + before +
                      " after=" + probeClientSnapshot(*client));
  } else {
    surroundings_.log("📍 INSERTION GEOMETRY source=bee clear skipped reason=" + reason +
                      " expected=" + describeRange(expected) + " current=" + describeRange(current));
  }
}

void Bridge::publishCompositionRect(const LiveRoute& route, IMKTextInput* client) {
  if (!client) return;
  if (route.markedLocation < 0) {
    if (!compositionRectLogged_) {
      compositionRectLogged_ = true;
      surroundings_.log("📍 COMPOSITION RECT none: marked location unknown");
    }
    return;
  }
  auto end = compositionEndRect(*client, route.markedLocation, route.markedLength, route.animator->displayedText(), beeRect_);
  if (!compositionRectLogged_) {
    compositionRectLogged_ = true;
    surroundings_.log("📍 COMPOSITION RECT via=" + end.how + " " + end.raw);
  }
  if (end.rect) sendRect(end.rect->x, end.rect->y, end.rect->width, end.rect->height);
}

Bridge::EndRect Bridge::compositionEndRect(IMKTextInput& client, std::int64_t location, std::int64_t length,
                                           const std::string& text, const std::optional<Rect>& bee) const {
  EndRect answer;
  auto note = [&](const std::string& name, const Rect& rect) { answer.raw += name + "=" + rectNote(rect) + " "; };
  auto accept = [&](const char* how, Rect rect) {
    answer.how = how;
    answer.rect = rect;
    return answer;
  };
  const auto end = location + length;
  if (length > 0) {
    auto glyph = characterRect(client, {end - 1, 1});
    note("glyph", glyph);
    if (isValidClientRect(glyph) && glyph.width > 0 && !atOrigin(glyph)) {
      return accept("last-glyph", {glyph.maxX(), glyph.minY() - glyph.height, 0, glyph.height});
    }
  }
  auto atEnd = characterRect(client, {end, 0});
  note("end", atEnd);
  if (isValidClientRect(atEnd) && !atOrigin(atEnd)) {
    return accept("end", {atEnd.minX(), atEnd.minY() - atEnd.height, atEnd.width, atEnd.height});
  }
  auto selection = client.selectedRange();
  if (auto selected = selectionEnd(selection)) {
    auto rect = characterRect(client, {*selected, 0});
    note("selection", rect);
    if (isValidClientRect(rect) && !atOrigin(rect)) {
      return accept("selection", {rect.minX(), rect.minY() - rect.height, rect.width, rect.height});
    }
  }
  std::optional<platform::input_method_kit::FontAttributes> font;
  auto last = lineRect(client, std::max(end - 1, location));
  note("attrs-last", last.rect);
  if (last.font) font = last.font;
  if (isValidClientRect(last.rect) && !atOrigin(last.rect)) {
    auto width = last.rect.width;
    auto x = width > 0 && width < 3 * last.rect.height ? last.rect.maxX() : last.rect.minX();
    return accept("attrs-last", {x, last.rect.minY(), 0, last.rect.height});
  }
  auto atEndLine = lineRect(client, end);
  note("attrs-end", atEndLine.rect);
  if (!font && atEndLine.font) font = atEndLine.font;
  if (isValidClientRect(atEndLine.rect) && !atOrigin(atEndLine.rect)) {
    return accept("attrs-end", {atEndLine.rect.minX(), atEndLine.rect.minY(), 0, atEndLine.rect.height});
  }
  answer.raw += font ? "font=" + font->fontName + (font->fixedPitch ? " fixed" : "") : std::string("font=none");
  if (bee && font && font->fixedPitch && bee->height >= 1) {
    auto advance = font->maximumAdvancement > 0 ? font->maximumAdvancement : bee->width / 2;
    return accept("estimate-from-bee", {bee->minX() + advance * static_cast<double>(cellCount(text)), bee->minY(), 0,
                                        bee->height});
  }
  answer.how = "none";
  return answer;
}

std::optional<protocol::TamselIMEClientSelection> Bridge::boundClientSelection() const {
  auto* client = currentClient();
  if (!client) return std::nullopt;
  auto selection = client->selectedRange();
  protocol::TamselIMEClientSelection answer;
  if (selection.location != NSNotFound) {
    answer.location = selection.location;
    if (selection.length != NSNotFound) answer.length = selection.length;
  }
  answer.textLength = client->length();
  return answer;
}

}  // namespace tamsel::input_method
