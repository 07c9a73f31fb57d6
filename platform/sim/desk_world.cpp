#include "platform/sim/desk_world.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "platform/sim/desk_text.h"

namespace tamsel::platform::sim {

namespace {

std::u16string u16(std::string_view text) { return std::u16string(text.begin(), text.end()); }

// A range clamped to a text of n units; a not-found location stands for the end of the text.
TextRange clamp(TextRange range, std::int64_t n) {
  std::int64_t location = std::clamp<std::int64_t>(range.location, 0, n);
  std::int64_t length = std::clamp<std::int64_t>(range.length, 0, n - location);
  return {location, length};
}

// Line and column of a UTF-16 index (lines end at U+000A).
std::pair<std::int64_t, std::int64_t> lineAndColumn(const std::u16string& text, std::int64_t index) {
  std::int64_t line = 0;
  std::int64_t lineStart = 0;
  for (std::int64_t i = 0; i < index; ++i) {
    if (text[static_cast<std::size_t>(i)] == u'\n') ++line, lineStart = i + 1;
  }
  return {line, index - lineStart};
}

std::int64_t lineEnd(const std::u16string& text, std::int64_t index) {
  auto end = text.find(u'\n', static_cast<std::size_t>(index));
  return end == std::u16string::npos ? static_cast<std::int64_t>(text.size()) : static_cast<std::int64_t>(end);
}

// A copy of the entry under `key`, none when there is none.
template <class Map, class Key>
std::optional<typename Map::mapped_type> copyOf(const Map& map, const Key& key) {
  auto found = map.find(key);
  if (found == map.end()) return std::nullopt;
  return found->second;
}

// The entries of `map` in the order `keys` names them.
template <class Map, class Key>
std::vector<typename Map::mapped_type> inOrder(const Map& map, const std::vector<Key>& keys) {
  std::vector<typename Map::mapped_type> result;
  for (const auto& key : keys) result.push_back(map.at(key));
  return result;
}

}  // namespace

std::string_view name(KeyEventType type) {
  switch (type) {
    case KeyEventType::keyDown: return "keyDown";
    case KeyEventType::keyUp: return "keyUp";
    case KeyEventType::flagsChanged: return "flagsChanged";
    case KeyEventType::tapDisabledByTimeout: return "tapDisabledByTimeout";
    case KeyEventType::tapDisabledByUserInput: return "tapDisabledByUserInput";
  }
  return "keyDown";
}

std::optional<KeyEventType> parseKeyEventType(std::string_view text) {
  for (auto type : {KeyEventType::keyDown, KeyEventType::keyUp, KeyEventType::flagsChanged,
                    KeyEventType::tapDisabledByTimeout, KeyEventType::tapDisabledByUserInput}) {
    if (name(type) == text) return type;
  }
  return std::nullopt;
}

std::uint64_t eventMaskBit(KeyEventType type) {
  switch (type) {
    case KeyEventType::keyDown: return 1u << 10;
    case KeyEventType::keyUp: return 1u << 11;
    case KeyEventType::flagsChanged: return 1u << 12;
    default: return ~std::uint64_t{0};
  }
}

std::string_view name(AXElementRef::Kind kind) {
  switch (kind) {
    case AXElementRef::Kind::systemWide: return "systemWide";
    case AXElementRef::Kind::application: return "application";
    case AXElementRef::Kind::window: return "window";
    case AXElementRef::Kind::field: return "field";
  }
  return "systemWide";
}

std::optional<AXElementRef::Kind> parseElementKind(std::string_view text) {
  for (auto kind : {AXElementRef::Kind::systemWide, AXElementRef::Kind::application, AXElementRef::Kind::window,
                    AXElementRef::Kind::field}) {
    if (name(kind) == text) return kind;
  }
  return std::nullopt;
}

std::chrono::system_clock::time_point dateOfUptime(double uptime, const Clock& clock) {
  auto now = std::chrono::duration<double>(clock.now().time_since_epoch()).count();
  return std::chrono::system_clock::now() -
         std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::duration<double>(now - uptime));
}

DeskWorld::DeskWorld(Clock& clock) : clock_(clock), loginUptime_(uptime()) {
  screens_.push_back({0, 0, 1920, 1080});
  sources_.push_back({std::string(defaultKeyboardLayoutID), std::string(defaultKeyboardLayoutBundleID), "U.S.", "", true, true, true, true});
}

double DeskWorld::uptime() const {
  return std::chrono::duration<double>(clock_.now().time_since_epoch()).count();
}

void DeskWorld::run(Effects& effects) {
  for (auto& effect : effects) effect();
}

void DeskWorld::emit(Effects& effects, DeskEvent event) const {
  for (const auto& [token, listener] : listeners_) {
    effects.push_back([listener, event] { (*listener)(event); });
  }
}

void DeskWorld::fieldChangedLocked(Effects& effects, const DeskField& field, const DeskField& before) {
  if (field.value == before.value && field.selection == before.selection && field.marked == before.marked) return;
  emit(effects, {.name = std::string(DeskEvents::fieldChanged), .pid = field.ownerPid, .windowNumber = field.window,
                 .timestamp = uptime(), .field = field.id, .value = field.value, .selection = field.selection,
                 .marked = field.marked, .revision = ++fieldRevision_});
}

std::uint64_t DeskWorld::addListener(Listener listener) {
  std::lock_guard lock(lock_);
  auto token = nextListener_++;
  listeners_[token] = std::make_shared<Listener>(std::move(listener));
  return token;
}

void DeskWorld::removeListener(std::uint64_t token) {
  std::lock_guard lock(lock_);
  listeners_.erase(token);
}

// --- Applications, windows, fields ------------------------------------------------------------------

std::int32_t DeskWorld::launchApplication(const std::string& bundleID, const std::string& name) {
  Effects effects;
  std::int32_t pid;
  {
    std::lock_guard lock(lock_);
    pid = nextPid_++;
    applications_[pid] = {pid, bundleID, name, uptime(), false, std::nullopt};
    launchOrder_.push_back(pid);
    emit(effects, {.name = std::string(DeskEvents::didLaunchApplication), .pid = pid, .bundleID = bundleID});
  }
  run(effects);
  return pid;
}

void DeskWorld::addConnectedApplication(std::int32_t pid, const std::string& bundleID, const std::string& name,
                                        double launchUptime) {
  Effects effects;
  {
    std::lock_guard lock(lock_);
    if (applications_.contains(pid)) return;
    applications_[pid] = {pid, bundleID, name, launchUptime, true, std::nullopt};
    launchOrder_.push_back(pid);
    emit(effects, {.name = std::string(DeskEvents::didLaunchApplication), .pid = pid, .bundleID = bundleID});
  }
  run(effects);
}

bool DeskWorld::terminateApplication(std::int32_t pid) {
  Effects effects;
  {
    std::lock_guard lock(lock_);
    auto app = applications_.find(pid);
    if (app == applications_.end()) return false;
    std::string bundleID = app->second.bundleID;
    bool wasFrontmost = !activationOrder_.empty() && activationOrder_.back() == pid;
    // The active controller of a closing field is deactivated first, then every controller closes.
    if (active_ && activeHost_) {
      const auto* activeField = fieldLocked(active_->second);
      if (activeField != nullptr && activeField->ownerPid == pid) {
        auto host = activeHost_;
        auto [controllerID, fieldID] = *active_;
        effects.push_back([host, controllerID, fieldID] { host->deactivateServer(controllerID, fieldID); });
        active_.reset();
        activeHost_.reset();
      }
    }
    auto host = selectedHostLocked();
    for (auto it = fields_.begin(); it != fields_.end();) {
      if (it->second.ownerPid != pid) {
        ++it;
        continue;
      }
      auto controller = controllers_.find(it->first);
      if (controller != controllers_.end()) {
        std::int64_t fieldID = it->first;
        std::int64_t controllerID = controller->second;
        if (host) effects.push_back([host, controllerID, fieldID] { host->inputControllerWillClose(controllerID, fieldID); });
        controllers_.erase(controller);
      }
      it = fields_.erase(it);
    }
    std::erase_if(windows_, [pid](const auto& entry) { return entry.second.ownerPid == pid; });
    std::erase_if(windowOrder_, [this](std::int64_t number) { return !windows_.contains(number); });
    std::erase_if(taps_, [pid](const Tap& tap) { return tap.ownerPid == pid; });
    applications_.erase(app);
    std::erase(launchOrder_, pid);
    std::erase(activationOrder_, pid);
    emit(effects, {.name = std::string(DeskEvents::didTerminateApplication), .pid = pid, .bundleID = bundleID});
    if (wasFrontmost && !activationOrder_.empty()) {
      std::int32_t next = activationOrder_.back();
      activationOrder_.pop_back();
      activateLocked(next, effects);
    } else {
      refreshControllerLocked(effects);
    }
  }
  run(effects);
  return true;
}

void DeskWorld::activateLocked(std::int32_t pid, Effects& effects) {
  if (!activationOrder_.empty() && activationOrder_.back() == pid) return;
  std::erase(activationOrder_, pid);
  activationOrder_.push_back(pid);
  emit(effects, {.name = std::string(DeskEvents::didActivateApplication), .pid = pid,
                 .bundleID = applications_.at(pid).bundleID});
  refreshControllerLocked(effects);
}

bool DeskWorld::activate(std::int32_t pid) {
  Effects effects;
  {
    std::lock_guard lock(lock_);
    if (!applications_.contains(pid)) return false;
    activateLocked(pid, effects);
  }
  run(effects);
  return true;
}

std::optional<std::int64_t> DeskWorld::addWindow(std::int32_t pid, const std::string& title, Rect frame) {
  std::lock_guard lock(lock_);
  if (!applications_.contains(pid)) return std::nullopt;
  std::int64_t number = nextWindow_++;
  windows_[number] = {number, pid, title, frame, true};
  windowOrder_.insert(windowOrder_.begin(), number);
  return number;
}

std::optional<std::int64_t> DeskWorld::addField(std::int64_t window, const FieldSpec& spec) {
  std::lock_guard lock(lock_);
  auto found = windows_.find(window);
  if (found == windows_.end()) return std::nullopt;
  DeskField field;
  field.id = nextField_++;
  field.window = window;
  field.ownerPid = found->second.ownerPid;
  field.role = spec.role;
  field.secure = spec.secure;
  field.valueSettable = spec.valueSettable;
  field.value = spec.value;
  field.placeholder = spec.placeholder;
  const auto n = static_cast<std::int64_t>(spec.value.size());
  field.selection = spec.selection ? clamp(*spec.selection, n) : TextRange{n, 0};
  field.frame = spec.frame;
  fields_[field.id] = field;
  return field.id;
}

bool DeskWorld::focusField(std::int64_t id) {
  Effects effects;
  {
    std::lock_guard lock(lock_);
    auto* field = fieldLocked(id);
    if (field == nullptr) return false;
    applications_.at(field->ownerPid).focusedField = id;
    std::erase(windowOrder_, field->window);
    windowOrder_.insert(windowOrder_.begin(), field->window);
    if (!activationOrder_.empty() && activationOrder_.back() == field->ownerPid) {
      refreshControllerLocked(effects);
    } else {
      activateLocked(field->ownerPid, effects);
    }
  }
  run(effects);
  return true;
}

void DeskWorld::click(Point location, int button) {
  std::optional<std::int64_t> window;
  std::optional<std::int64_t> clickedField;
  std::shared_ptr<InputMethodHost> committer;
  std::pair<std::int64_t, std::int64_t> active;
  Effects effects;
  {
    std::lock_guard lock(lock_);
    mouse_ = location;
    for (auto number : windowOrder_) {
      const auto& candidate = windows_.at(number);
      if (candidate.onScreen && candidate.frame.contains(location)) {
        window = number;
        break;
      }
    }
    emit(effects, {.name = std::string(DeskEvents::mouseDown), .pid = window ? windows_.at(*window).ownerPid : 0,
                   .windowNumber = window.value_or(0), .location = location, .timestamp = uptime(),
                   .button = button});
    for (const auto& [id, field] : fields_) {
      if (window && field.window == *window && field.frame.contains(location)) clickedField = id;
    }
    if (active_ && activeHost_) {
      const auto* current = fieldLocked(active_->second);
      if (current != nullptr && current->marked.found()) committer = activeHost_, active = *active_;
    }
  }
  // The notice first, then the commit, both outside the lock.
  run(effects);
  if (committer) committer->commitComposition(active.first, active.second);
  if (clickedField) {
    Effects placed;
    {
      std::lock_guard lock(lock_);
      auto* field = fieldLocked(*clickedField);
      if (field == nullptr) return;
      auto before = *field;
      auto n = static_cast<std::int64_t>(field->value.size());
      auto column = std::llround((location.x - field->frame.x - DeskFont::padding) / DeskFont::cellWidth);
      auto line = static_cast<std::int64_t>(std::floor((location.y - field->frame.y - DeskFont::padding) / DeskFont::lineHeight));
      std::int64_t index = 0;
      for (std::int64_t l = 0; l < line && index < n; ++l) index = lineEnd(field->value, index) + 1;
      index = std::min(index, n);
      index = std::clamp<std::int64_t>(index + column, index, lineEnd(field->value, index));
      field->selection = {index, 0};
      fieldChangedLocked(placed, *field, before);
    }
    run(placed);
    focusField(*clickedField);
  } else if (window) {
    std::int32_t owner;
    {
      std::lock_guard lock(lock_);
      auto found = windows_.find(*window);
      if (found == windows_.end()) return;
      owner = found->second.ownerPid;
    }
    activate(owner);
  }
}

void DeskWorld::setSecureEventInput(bool on) {
  std::lock_guard lock(lock_);
  secureEventInput_ = on;
}

void DeskWorld::setTrusted(std::int32_t pid, bool trusted) {
  std::lock_guard lock(lock_);
  if (trusted) {
    untrusted_.erase(pid);
  } else {
    untrusted_.insert(pid);
  }
}

void DeskWorld::setScreens(std::vector<Rect> screens) {
  std::lock_guard lock(lock_);
  screens_ = std::move(screens);
}

std::optional<DeskApplication> DeskWorld::application(std::int32_t pid) const {
  std::lock_guard lock(lock_);
  return copyOf(applications_, pid);
}

std::vector<DeskApplication> DeskWorld::applications() const {
  std::lock_guard lock(lock_);
  return inOrder(applications_, launchOrder_);
}

std::optional<std::int32_t> DeskWorld::frontmostPid() const {
  std::lock_guard lock(lock_);
  if (activationOrder_.empty()) return std::nullopt;
  return activationOrder_.back();
}

std::optional<DeskWindow> DeskWorld::window(std::int64_t number) const {
  std::lock_guard lock(lock_);
  return copyOf(windows_, number);
}

std::vector<DeskWindow> DeskWorld::windows() const {
  std::lock_guard lock(lock_);
  return inOrder(windows_, windowOrder_);
}

std::optional<DeskField> DeskWorld::field(std::int64_t id) const {
  std::lock_guard lock(lock_);
  return copyOf(fields_, id);
}

std::optional<std::int64_t> DeskWorld::focusedField() const {
  std::lock_guard lock(lock_);
  if (activationOrder_.empty()) return std::nullopt;
  return applications_.at(activationOrder_.back()).focusedField;
}

std::vector<Rect> DeskWorld::screens() const {
  std::lock_guard lock(lock_);
  return screens_;
}

void DeskWorld::setVisibleFrames(std::vector<Rect> frames) {
  std::lock_guard lock(lock_);
  visibleFrames_ = std::move(frames);
}

std::vector<Rect> DeskWorld::visibleFrames() const {
  std::lock_guard lock(lock_);
  return visibleFrames_;
}

Point DeskWorld::mouseLocation() const {
  std::lock_guard lock(lock_);
  return mouse_;
}

bool DeskWorld::isTrusted(std::int32_t pid) const {
  std::lock_guard lock(lock_);
  return !untrusted_.contains(pid);
}

bool DeskWorld::isSecureEventInputEnabled() const {
  std::lock_guard lock(lock_);
  if (secureEventInput_) return true;
  if (activationOrder_.empty()) return false;
  auto focused = applications_.at(activationOrder_.back()).focusedField;
  const auto* field = focused ? fieldLocked(*focused) : nullptr;
  return field != nullptr && field->secure;
}

const DeskField* DeskWorld::fieldLocked(std::int64_t id) const {
  auto found = fields_.find(id);
  return found == fields_.end() ? nullptr : &found->second;
}

DeskField* DeskWorld::fieldLocked(std::int64_t id) {
  auto found = fields_.find(id);
  return found == fields_.end() ? nullptr : &found->second;
}

double DeskWorld::primaryHeight() const { return screens_.empty() ? 0 : screens_.front().maxY(); }

// --- Accessibility ------------------------------------------------------------------------------------

std::expected<AXValue, AXError> DeskWorld::copyAttribute(const AXElementRef& element, std::string_view attribute) const {
  std::lock_guard lock(lock_);
  using Kind = AXElementRef::Kind;
  auto fieldRef = [](const DeskField& field) { return AXElementRef{Kind::field, field.ownerPid, field.id}; };
  auto focusedOf = [&](std::int32_t pid) -> std::expected<AXValue, AXError> {
    auto focused = applications_.at(pid).focusedField;
    const auto* field = focused ? fieldLocked(*focused) : nullptr;
    if (field == nullptr) return std::unexpected(AXError::noValue);
    return AXValue{fieldRef(*field)};
  };
  switch (element.kind) {
    case Kind::systemWide:
      if (attribute == AXNames::role) return AXValue{u16("AXSystemWide")};
      if (attribute == AXNames::focusedUIElement) {
        if (activationOrder_.empty()) return std::unexpected(AXError::noValue);
        return focusedOf(activationOrder_.back());
      }
      if (attribute == AXNames::focusedApplication) {
        if (activationOrder_.empty()) return std::unexpected(AXError::noValue);
        return AXValue{AXElementRef::application(activationOrder_.back())};
      }
      return std::unexpected(AXError::attributeUnsupported);
    case Kind::application: {
      auto app = applications_.find(element.pid);
      if (app == applications_.end()) return std::unexpected(AXError::invalidUIElement);
      if (attribute == AXNames::role) return AXValue{u16("AXApplication")};
      if (attribute == AXNames::title) return AXValue{utf16FromUTF8(app->second.name).value_or(u"")};
      if (attribute == AXNames::focusedUIElement) return focusedOf(element.pid);
      if (attribute == AXNames::frontmost) return AXValue{!activationOrder_.empty() && activationOrder_.back() == element.pid};
      if (attribute == AXNames::children || attribute == AXNames::windows) {
        std::vector<AXElementRef> windows;
        for (auto number : windowOrder_) {
          if (windows_.at(number).ownerPid == element.pid) windows.push_back({Kind::window, element.pid, number});
        }
        return AXValue{windows};
      }
      return std::unexpected(AXError::attributeUnsupported);
    }
    case Kind::window: {
      auto window = windows_.find(element.id);
      if (window == windows_.end()) return std::unexpected(AXError::invalidUIElement);
      const auto& w = window->second;
      if (attribute == AXNames::role) return AXValue{u16("AXWindow")};
      if (attribute == AXNames::title) return AXValue{utf16FromUTF8(w.title).value_or(u"")};
      if (attribute == AXNames::position) return AXValue{Point{w.frame.x, w.frame.y}};
      if (attribute == AXNames::size) return AXValue{Size{w.frame.width, w.frame.height}};
      if (attribute == AXNames::main) {
        auto first = std::find_if(windowOrder_.begin(), windowOrder_.end(),
                                  [&](std::int64_t n) { return windows_.at(n).ownerPid == w.ownerPid; });
        return AXValue{first != windowOrder_.end() && *first == w.number};
      }
      if (attribute == AXNames::children) {
        std::vector<AXElementRef> children;
        for (const auto& [id, field] : fields_) {
          if (field.window == w.number) children.push_back(fieldRef(field));
        }
        return AXValue{children};
      }
      return std::unexpected(AXError::attributeUnsupported);
    }
    case Kind::field: {
      const auto* field = fieldLocked(element.id);
      if (field == nullptr) return std::unexpected(AXError::invalidUIElement);
      auto n = static_cast<std::int64_t>(field->value.size());
      if (attribute == AXNames::role) return AXValue{u16(field->role)};
      if (attribute == AXNames::subrole) {
        if (!field->secure) return std::unexpected(AXError::noValue);
        return AXValue{u16(AXNames::secureTextField)};
      }
      // A secure field never gives its text away.
      if (attribute == AXNames::value) {
        if (field->secure) return std::unexpected(AXError::noValue);
        return AXValue{field->value};
      }
      if (attribute == AXNames::placeholderValue) {
        if (field->placeholder.empty()) return std::unexpected(AXError::noValue);
        return AXValue{field->placeholder};
      }
      if (attribute == AXNames::selectedTextRange) return AXValue{field->selection};
      if (attribute == AXNames::selectedText) {
        if (field->secure) return std::unexpected(AXError::noValue);
        auto range = clamp(field->selection, n);
        return AXValue{field->value.substr(static_cast<std::size_t>(range.location), static_cast<std::size_t>(range.length))};
      }
      if (attribute == AXNames::numberOfCharacters) return AXValue{n};
      if (attribute == AXNames::position) return AXValue{Point{field->frame.x, field->frame.y}};
      if (attribute == AXNames::size) return AXValue{Size{field->frame.width, field->frame.height}};
      if (attribute == AXNames::window) return AXValue{AXElementRef{Kind::window, field->ownerPid, field->window}};
      if (attribute == AXNames::focused) {
        return AXValue{!activationOrder_.empty() && activationOrder_.back() == field->ownerPid &&
                       applications_.at(field->ownerPid).focusedField == field->id};
      }
      return std::unexpected(AXError::attributeUnsupported);
    }
  }
  return std::unexpected(AXError::failure);
}

AXError DeskWorld::setAttribute(const AXElementRef& element, std::string_view attribute, const AXValue& value) {
  using Kind = AXElementRef::Kind;
  const bool* flag = std::get_if<bool>(&value);
  switch (element.kind) {
    case Kind::systemWide: return AXError::attributeUnsupported;
    case Kind::application: {
      if (!application(element.pid)) return AXError::invalidUIElement;
      if (attribute == AXNames::manualAccessibility || attribute == AXNames::enhancedUserInterface) {
        return flag != nullptr ? AXError::success : AXError::illegalArgument;
      }
      if (attribute == AXNames::frontmost) {
        if (flag == nullptr) return AXError::illegalArgument;
        if (*flag) activate(element.pid);
        return AXError::success;
      }
      return AXError::attributeUnsupported;
    }
    case Kind::window: {
      if (attribute != AXNames::main) return AXError::attributeUnsupported;
      if (flag == nullptr) return AXError::illegalArgument;
      std::lock_guard lock(lock_);
      if (!windows_.contains(element.id)) return AXError::invalidUIElement;
      if (*flag) {
        std::erase(windowOrder_, element.id);
        windowOrder_.insert(windowOrder_.begin(), element.id);
      }
      return AXError::success;
    }
    case Kind::field: {
      if (attribute == AXNames::focused) {
        if (flag == nullptr) return AXError::illegalArgument;
        if (!*flag) return AXError::success;
        return focusField(element.id) ? AXError::success : AXError::invalidUIElement;
      }
      Effects effects;
      auto result = [&] {
        std::lock_guard lock(lock_);
        auto* field = fieldLocked(element.id);
        if (field == nullptr) return AXError::invalidUIElement;
        auto before = *field;
        auto n = static_cast<std::int64_t>(field->value.size());
        if (attribute == AXNames::selectedTextRange) {
          const auto* range = std::get_if<TextRange>(&value);
          if (range == nullptr) return AXError::illegalArgument;
          field->selection = clamp(*range, n);
        } else if (attribute == AXNames::value) {
          const auto* text = std::get_if<std::u16string>(&value);
          if (text == nullptr) return AXError::illegalArgument;
          if (!field->valueSettable) return AXError::attributeUnsupported;
          field->value = *text;
          field->marked = {};
          field->selection = {static_cast<std::int64_t>(text->size()), 0};
        } else {
          return AXError::attributeUnsupported;
        }
        fieldChangedLocked(effects, *field, before);
        return AXError::success;
      }();
      run(effects);
      return result;
    }
  }
  return AXError::failure;
}

std::expected<bool, AXError> DeskWorld::isAttributeSettable(const AXElementRef& element, std::string_view attribute) const {
  if (element.kind != AXElementRef::Kind::field) {
    if (!copyAttribute(element, AXNames::role)) return std::unexpected(AXError::invalidUIElement);
    return attribute == AXNames::frontmost || attribute == AXNames::main;
  }
  std::lock_guard lock(lock_);
  const auto* field = fieldLocked(element.id);
  if (field == nullptr) return std::unexpected(AXError::invalidUIElement);
  if (attribute == AXNames::value) return field->valueSettable;
  return attribute == AXNames::selectedTextRange || attribute == AXNames::focused;
}

std::expected<AXValue, AXError> DeskWorld::copyParameterizedAttribute(const AXElementRef& element,
                                                                     std::string_view attribute,
                                                                     const AXValue& parameter) const {
  if (element.kind != AXElementRef::Kind::field) return std::unexpected(AXError::parameterizedAttributeUnsupported);
  std::lock_guard lock(lock_);
  const auto* field = fieldLocked(element.id);
  if (field == nullptr) return std::unexpected(AXError::invalidUIElement);
  const auto* range = std::get_if<TextRange>(&parameter);
  if (attribute != AXNames::boundsForRange && attribute != AXNames::stringForRange) {
    return std::unexpected(AXError::parameterizedAttributeUnsupported);
  }
  if (range == nullptr || !range->found() || range->location < 0 || range->length < 0) {
    return std::unexpected(AXError::illegalArgument);
  }
  auto n = static_cast<std::int64_t>(field->value.size());
  if (range->location > n || range->length > n - range->location) return std::unexpected(AXError::illegalArgument);
  if (attribute == AXNames::boundsForRange) return AXValue{rangeRectTopLeft(*field, *range, nullptr)};
  if (field->secure) return std::unexpected(AXError::noValue);
  return AXValue{field->value.substr(static_cast<std::size_t>(range->location), static_cast<std::size_t>(range->length))};
}

AXError DeskWorld::performAction(const AXElementRef& element, std::string_view action) {
  if (element.kind != AXElementRef::Kind::window || action != AXNames::raise) return AXError::actionUnsupported;
  std::lock_guard lock(lock_);
  if (!windows_.contains(element.id)) return AXError::invalidUIElement;
  std::erase(windowOrder_, element.id);
  windowOrder_.insert(windowOrder_.begin(), element.id);
  return AXError::success;
}

// --- Taps and the key path ----------------------------------------------------------------------------

std::optional<std::int64_t> DeskWorld::createTap(std::int32_t ownerPid, std::uint64_t eventMask, TapCallback callback) {
  std::lock_guard lock(lock_);
  if (untrusted_.contains(ownerPid)) return std::nullopt;
  std::int64_t id = nextTap_++;
  taps_.insert(taps_.begin(), Tap{id, ownerPid, eventMask, true, std::make_shared<TapCallback>(std::move(callback))});
  return id;
}

void DeskWorld::setTapEnabled(std::int64_t tap, bool enabled) {
  std::lock_guard lock(lock_);
  for (auto& entry : taps_) {
    if (entry.id == tap) entry.enabled = enabled;
  }
}

bool DeskWorld::isTapEnabled(std::int64_t tap) const {
  std::lock_guard lock(lock_);
  for (const auto& entry : taps_) {
    if (entry.id == tap) return entry.enabled;
  }
  return false;
}

void DeskWorld::removeTap(std::int64_t tap) {
  std::lock_guard lock(lock_);
  std::erase_if(taps_, [tap](const Tap& entry) { return entry.id == tap; });
}

void DeskWorld::removeTapsOf(std::int32_t ownerPid) {
  std::lock_guard lock(lock_);
  std::erase_if(taps_, [ownerPid](const Tap& entry) { return entry.ownerPid == ownerPid; });
}

KeyDelivery DeskWorld::injectKey(KeyEvent event) {
  std::lock_guard path(keyPathLock_);
  if (event.timestamp == 0) event.timestamp = uptime();
  KeyDelivery delivery;
  std::vector<Tap> taps;
  {
    std::lock_guard lock(lock_);
    for (const auto& tap : taps_) {
      if (tap.enabled && (tap.mask & eventMaskBit(event.type)) != 0) taps.push_back(tap);
    }
  }
  for (const auto& tap : taps) {
    delivery.tapsSeen.push_back(tap.id);
    auto answer = (*tap.callback)(event);
    if (!answer) {
      // A tap that does not answer in time is disabled and told so; the key goes on.
      Effects effects;
      {
        std::lock_guard lock(lock_);
        for (auto& entry : taps_) {
          if (entry.id == tap.id) entry.enabled = false;
        }
        emit(effects, {.name = std::string(DeskEvents::tapDisabledByTimeout), .pid = tap.ownerPid,
                       .timestamp = event.timestamp, .tap = tap.id});
      }
      KeyEvent pseudo{.type = KeyEventType::tapDisabledByTimeout, .timestamp = event.timestamp};
      (*tap.callback)(pseudo);
      run(effects);
      continue;
    }
    if (*answer) {
      delivery.swallowedByTap = tap.id;
      return delivery;
    }
  }
  if (event.type != KeyEventType::keyDown) return delivery;
  std::shared_ptr<InputMethodHost> host;
  std::pair<std::int64_t, std::int64_t> active;
  {
    std::lock_guard lock(lock_);
    if (active_ && activeHost_) host = activeHost_, active = *active_;
  }
  if (host) {
    auto answer = host->handle(active.first, active.second, event);
    if (answer && *answer) {
      delivery.consumedByController = active.first;
      return delivery;
    }
  }
  auto focused = focusedField();
  if (focused) {
    deliverToField(*focused, event);
    delivery.field = focused;
  }
  return delivery;
}

std::vector<KeyDelivery> DeskWorld::typeText(const std::string& text) {
  std::vector<KeyDelivery> deliveries;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t length = 1;
    auto lead = static_cast<unsigned char>(text[i]);
    if (lead >= 0xF0) length = 4;
    else if (lead >= 0xE0) length = 3;
    else if (lead >= 0xC0) length = 2;
    std::string character = text.substr(i, length);
    deliveries.push_back(injectKey({.type = KeyEventType::keyDown, .characters = character}));
    injectKey({.type = KeyEventType::keyUp});
    i += length;
  }
  return deliveries;
}

void DeskWorld::deliverToField(std::int64_t id, const KeyEvent& event) {
  Effects effects;
  {
    std::lock_guard lock(lock_);
    auto* field = fieldLocked(id);
    if (field == nullptr) return;
    auto before = *field;
    deliverToFieldLocked(*field, event);
    fieldChangedLocked(effects, *field, before);
  }
  run(effects);
}

void DeskWorld::deliverToFieldLocked(DeskField& field, const KeyEvent& event) {
  if (event.keyCode == KeyCodes::returnKey || event.keyCode == KeyCodes::keypadEnter) {
    field.submissions.push_back({event.sourceUserData, field.value});
    return;
  }
  auto n = static_cast<std::int64_t>(field.value.size());
  if (event.keyCode == KeyCodes::deleteBackward) {
    field.marked = {};
    auto range = clamp(field.selection, n);
    if (range.length == 0 && range.location > 0) {
      bool pair = range.location >= 2 && isLowSurrogate(field.value[static_cast<std::size_t>(range.location - 1)]) &&
                  isHighSurrogate(field.value[static_cast<std::size_t>(range.location - 2)]);
      range = {range.location - (pair ? 2 : 1), pair ? 2 : 1};
    }
    replaceLocked(field, range, u"");
    field.selection = {range.location, 0};
    return;
  }
  if (event.characters.empty()) return;
  auto text = utf16FromUTF8(event.characters);
  if (!text) return;
  auto target = clamp(field.marked.found() ? field.marked : field.selection, n);
  replaceLocked(field, target, *text);
  field.marked = {};
  field.selection = {target.location + static_cast<std::int64_t>(text->size()), 0};
}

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

// --- Input sources ------------------------------------------------------------------------------------

std::vector<InputSourceRecord>::iterator DeskWorld::sourceLocked(const std::string& sourceID) {
  return std::find_if(sources_.begin(), sources_.end(), [&](const auto& s) { return s.sourceID == sourceID; });
}

std::vector<InputSourceRecord> DeskWorld::inputSources() const {
  std::lock_guard lock(lock_);
  return sources_;
}

void DeskWorld::registerInputSource(InputSourceRecord record) {
  Effects effects;
  {
    std::lock_guard lock(lock_);
    auto found = sourceLocked(record.sourceID);
    if (found == sources_.end()) {
      record.selected = false;
      sources_.push_back(record);
      if (record.enabled) {
        emit(effects, {.name = std::string(DeskEvents::enabledInputSourcesChanged), .sourceID = record.sourceID});
      }
    } else {
      bool wasEnabled = found->enabled;
      record.enabled = record.enabled || found->enabled;
      record.selected = found->selected;
      *found = record;
      if (wasEnabled != record.enabled) {
        emit(effects, {.name = std::string(DeskEvents::enabledInputSourcesChanged), .sourceID = record.sourceID});
      }
    }
  }
  run(effects);
}

void DeskWorld::unregisterInputSource(const std::string& sourceID) {
  bool wasSelected = false;
  {
    std::lock_guard lock(lock_);
    auto found = sourceLocked(sourceID);
    if (found == sources_.end()) return;
    wasSelected = found->selected;
    sources_.erase(found);
  }
  if (wasSelected) selectInputSource(std::string(defaultKeyboardLayoutID));
}

std::int32_t DeskWorld::enableInputSource(const std::string& sourceID) {
  Effects effects;
  {
    std::lock_guard lock(lock_);
    auto found = sourceLocked(sourceID);
    if (found == sources_.end() || !found->enableCapable) return -50;
    if (!found->enabled) {
      found->enabled = true;
      emit(effects, {.name = std::string(DeskEvents::enabledInputSourcesChanged), .sourceID = sourceID});
    }
  }
  run(effects);
  return 0;
}

std::int32_t DeskWorld::disableInputSource(const std::string& sourceID) {
  Effects effects;
  bool wasSelected = false;
  {
    std::lock_guard lock(lock_);
    auto found = sourceLocked(sourceID);
    if (found == sources_.end() || !found->enableCapable) return -50;
    if (found->enabled) {
      found->enabled = false;
      wasSelected = found->selected;
      emit(effects, {.name = std::string(DeskEvents::enabledInputSourcesChanged), .sourceID = sourceID});
    }
  }
  run(effects);
  if (wasSelected) selectInputSource(std::string(defaultKeyboardLayoutID));
  return 0;
}

std::int32_t DeskWorld::selectInputSource(const std::string& sourceID) {
  Effects effects;
  {
    std::lock_guard lock(lock_);
    auto found = sourceLocked(sourceID);
    if (found == sources_.end() || !found->enabled || !found->selectCapable) return -50;
    if (!found->selected) {
      for (auto& source : sources_) source.selected = source.sourceID == sourceID;
      emit(effects, {.name = std::string(DeskEvents::selectedInputSourceChanged), .sourceID = sourceID});
      refreshControllerLocked(effects);
    }
  }
  run(effects);
  return 0;
}

std::optional<InputSourceRecord> DeskWorld::selectedInputSource() const {
  std::lock_guard lock(lock_);
  for (const auto& source : sources_) {
    if (source.selected) return source;
  }
  return std::nullopt;
}

}  // namespace tamsel::platform::sim
