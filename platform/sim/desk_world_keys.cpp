#include "platform/sim/desk_world.h"

#include "platform/sim/desk_text.h"

namespace tamsel::platform::sim {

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

}  // namespace tamsel::platform::sim
