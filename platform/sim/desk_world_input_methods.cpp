#include "platform/sim/desk_world.h"

#include <algorithm>

#include "platform/sim/desk_text.h"

namespace tamsel::platform::sim {

namespace {

// Line and column of a UTF-16 index (lines end at U+000A).
std::pair<std::int64_t, std::int64_t> lineAndColumn(const std::u16string& text, std::int64_t index) {
  std::int64_t line = 0;
  std::int64_t lineStart = 0;
  for (std::int64_t i = 0; i < index; ++i) {
    if (text[static_cast<std::size_t>(i)] == u'\n') ++line, lineStart = i + 1;
  }
  return {line, index - lineStart};
}

}  // namespace

// --- Input methods and the client text interface -------------------------------------------------------

std::shared_ptr<InputMethodHost> DeskWorld::selectedHostLocked() const {
  for (const auto& source : sources_) {
    if (!source.selected) continue;
    auto host = hosts_.find(source.sourceID);
    return host == hosts_.end() ? nullptr : host->second;
  }
  return nullptr;
}

void DeskWorld::refreshControllerLocked(Effects& effects) {
  auto host = selectedHostLocked();
  std::optional<std::pair<std::int64_t, std::int64_t>> target;
  if (host && !activationOrder_.empty()) {
    auto focused = applications_.at(activationOrder_.back()).focusedField;
    const auto* field = focused ? fieldLocked(*focused) : nullptr;
    if (field != nullptr && !field->secure) {
      auto& controller = controllers_[field->id];
      if (controller == 0) controller = nextController_++;
      target = std::pair{controller, field->id};
    }
  }
  if (target == active_ && (target ? host == activeHost_ : true)) return;
  if (active_ && activeHost_) {
    auto previous = activeHost_;
    auto [controller, fieldID] = *active_;
    const auto* field = fieldLocked(fieldID);
    if (field != nullptr && field->marked.found()) {
      effects.push_back([previous, controller, fieldID] { previous->commitComposition(controller, fieldID); });
    }
    effects.push_back([previous, controller, fieldID] { previous->deactivateServer(controller, fieldID); });
  }
  active_ = target;
  activeHost_ = target ? host : nullptr;
  if (target) {
    auto [controller, fieldID] = *target;
    effects.push_back([host, controller, fieldID] { host->activateServer(controller, fieldID); });
  }
}

void DeskWorld::attachInputMethod(const std::string& sourceID, std::shared_ptr<InputMethodHost> host) {
  Effects effects;
  {
    std::lock_guard lock(lock_);
    hosts_[sourceID] = std::move(host);
    refreshControllerLocked(effects);
  }
  run(effects);
}

void DeskWorld::detachInputMethod(const std::string& sourceID, const InputMethodHost* host) {
  Effects effects;
  {
    std::lock_guard lock(lock_);
    auto found = hosts_.find(sourceID);
    if (found == hosts_.end() || (host != nullptr && found->second.get() != host)) return;
    if (activeHost_ == found->second) active_.reset(), activeHost_.reset();
    hosts_.erase(found);
    for (auto& [id, field] : fields_) {
      if (field.marked.found()) {
        auto before = field;
        field.selection = {field.marked.location + field.marked.length, 0};
        field.marked = {};
        fieldChangedLocked(effects, field, before);
      }
    }
    controllers_.clear();
  }
  run(effects);
}

bool DeskWorld::hasInputMethod(const std::string& sourceID) const {
  std::lock_guard lock(lock_);
  return hosts_.contains(sourceID);
}

std::optional<std::pair<std::int64_t, std::int64_t>> DeskWorld::activeController() const {
  std::lock_guard lock(lock_);
  return active_;
}

void DeskWorld::replaceLocked(DeskField& field, TextRange range, const std::u16string& text) {
  auto target = clamp(range, static_cast<std::int64_t>(field.value.size()));
  field.value.replace(static_cast<std::size_t>(target.location), static_cast<std::size_t>(target.length), text);
}

std::optional<TextRange> DeskWorld::selectedRange(std::int64_t id) const {
  std::lock_guard lock(lock_);
  const auto* field = fieldLocked(id);
  if (field == nullptr) return std::nullopt;
  return field->selection;
}

std::optional<TextRange> DeskWorld::markedRange(std::int64_t id) const {
  std::lock_guard lock(lock_);
  const auto* field = fieldLocked(id);
  if (field == nullptr) return std::nullopt;
  return field->marked;
}

bool DeskWorld::setMarkedText(std::int64_t id, const std::u16string& text, TextRange selectionRange,
                              TextRange replacementRange) {
  Effects effects;
  {
    std::lock_guard lock(lock_);
    auto* field = fieldLocked(id);
    if (field == nullptr) return false;
    auto before = *field;
    auto n = static_cast<std::int64_t>(field->value.size());
    auto target = clamp(replacementRange.found() ? replacementRange : field->marked.found() ? field->marked : field->selection, n);
    replaceLocked(*field, target, text);
    auto length = static_cast<std::int64_t>(text.size());
    field->marked = {target.location, length};
    auto selection = clamp(selectionRange.found() ? selectionRange : TextRange{length, 0}, length);
    field->selection = {target.location + selection.location, selection.length};
    fieldChangedLocked(effects, *field, before);
  }
  run(effects);
  return true;
}

bool DeskWorld::insertText(std::int64_t id, const std::u16string& text, TextRange replacementRange) {
  Effects effects;
  {
    std::lock_guard lock(lock_);
    auto* field = fieldLocked(id);
    if (field == nullptr) return false;
    auto before = *field;
    auto n = static_cast<std::int64_t>(field->value.size());
    auto target = clamp(replacementRange.found() ? replacementRange : field->marked.found() ? field->marked : field->selection, n);
    replaceLocked(*field, target, text);
    field->marked = {};
    field->selection = {target.location + static_cast<std::int64_t>(text.size()), 0};
    fieldChangedLocked(effects, *field, before);
  }
  run(effects);
  return true;
}

Rect DeskWorld::rangeRectTopLeft(const DeskField& field, TextRange range, TextRange* actual) const {
  auto target = clamp(range, static_cast<std::int64_t>(field.value.size()));
  auto [line, column] = lineAndColumn(field.value, target.location);
  auto end = std::min(target.location + target.length, lineEnd(field.value, target.location));
  if (actual != nullptr) *actual = {target.location, end - target.location};
  return {field.frame.x + DeskFont::padding + static_cast<double>(column) * DeskFont::cellWidth,
          field.frame.y + DeskFont::padding + static_cast<double>(line) * DeskFont::lineHeight,
          static_cast<double>(end - target.location) * DeskFont::cellWidth, DeskFont::lineHeight};
}

std::optional<Rect> DeskWorld::firstRect(std::int64_t id, TextRange range, TextRange* actualRange) const {
  std::lock_guard lock(lock_);
  const auto* field = fieldLocked(id);
  if (field == nullptr || !range.found() || range.location < 0) return std::nullopt;
  return clientCharacterRect(rangeRectTopLeft(*field, range, actualRange), primaryHeight());
}

std::optional<FontAttributes> DeskWorld::attributes(std::int64_t id, std::int64_t index, Rect* lineHeightRectangle) const {
  std::lock_guard lock(lock_);
  const auto* field = fieldLocked(id);
  if (field == nullptr || index < 0 || index > static_cast<std::int64_t>(field->value.size())) return std::nullopt;
  if (lineHeightRectangle != nullptr) {
    auto rect = rangeRectTopLeft(*field, {index, 1}, nullptr);
    rect.width = DeskFont::cellWidth;
    rect.y = primaryHeight() - rect.maxY();
    *lineHeightRectangle = rect;
  }
  return FontAttributes{};
}

std::int64_t DeskWorld::characterIndex(std::int64_t id, Point point) const {
  std::lock_guard lock(lock_);
  const auto* field = fieldLocked(id);
  if (field == nullptr) return NSNotFound;
  Point topLeft{point.x, primaryHeight() - point.y};
  if (!field->frame.contains(topLeft)) return NSNotFound;
  auto n = static_cast<std::int64_t>(field->value.size());
  auto line = static_cast<std::int64_t>(std::floor((topLeft.y - field->frame.y - DeskFont::padding) / DeskFont::lineHeight));
  std::int64_t start = 0;
  for (std::int64_t l = 0; l < line; ++l) {
    auto end = lineEnd(field->value, start);
    if (end >= n) return NSNotFound;
    start = end + 1;
  }
  auto column = static_cast<std::int64_t>(std::floor((topLeft.x - field->frame.x - DeskFont::padding) / DeskFont::cellWidth));
  if (column < 0) return NSNotFound;
  auto index = start + column;
  return index < lineEnd(field->value, start) ? index : NSNotFound;
}

std::optional<std::u16string> DeskWorld::substring(std::int64_t id, TextRange range, TextRange* actualRange) const {
  std::lock_guard lock(lock_);
  const auto* field = fieldLocked(id);
  if (field == nullptr || !range.found() || range.location < 0) return std::nullopt;
  auto target = clamp(range, static_cast<std::int64_t>(field->value.size()));
  if (actualRange != nullptr) *actualRange = target;
  return field->value.substr(static_cast<std::size_t>(target.location), static_cast<std::size_t>(target.length));
}

std::optional<std::int64_t> DeskWorld::length(std::int64_t id) const {
  std::lock_guard lock(lock_);
  const auto* field = fieldLocked(id);
  if (field == nullptr) return std::nullopt;
  return static_cast<std::int64_t>(field->value.size());
}

std::optional<std::string> DeskWorld::bundleIdentifier(std::int64_t id) const {
  std::lock_guard lock(lock_);
  const auto* field = fieldLocked(id);
  if (field == nullptr) return std::nullopt;
  return applications_.at(field->ownerPid).bundleID;
}

}  // namespace tamsel::platform::sim
