#include "platform/sim/desk_world.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "platform/sim/desk_text.h"

namespace tamsel::platform::sim {


namespace {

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

}  // namespace tamsel::platform::sim
