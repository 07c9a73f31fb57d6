#include "app/capture/hotkey_monitor.h"

#include <cinttypes>
#include <cstdio>
#include <map>
#include <mutex>
#include <vector>

#include "app/capture/vocabulary_shortcut.h"
#include "common/route_bound_return.h"

namespace tamsel::app::capture {

namespace {

using platform::event_tap::KeyEvent;
using platform::event_tap::KeyEventType;
namespace EventFlags = platform::event_tap::EventFlags;
namespace KeyCodes = platform::event_tap::KeyCodes;

// Every monitor whose tap is installed; the tap's callback finds its monitor through it.
std::mutex liveLock;
std::map<const HotkeyMonitor*, std::shared_ptr<HotkeyMonitor>>& live() {
  static auto* monitors = new std::map<const HotkeyMonitor*, std::shared_ptr<HotkeyMonitor>>;
  return *monitors;
}

const char* boolText(bool value) { return value ? "true" : "false"; }

// A watched key's change as a report reads it: the key's name, up or down, the modifiers held, the
// program that sent it and how late it came.
std::string keyEventLine(common::DictationKey key, const KeyEvent& event, double lateSeconds) {
  std::string held;
  for (auto [mask, name] : {std::pair{EventFlags::shift, "Shift"}, std::pair{EventFlags::control, "Ctrl"},
                            std::pair{EventFlags::option, "Alt"}, std::pair{EventFlags::command, "Super"},
                            std::pair{EventFlags::secondaryFunction, "Fn"}}) {
    if ((event.flags & mask) != 0) held += std::string(held.empty() ? "" : "+") + name;
  }
  char tail[96];
  std::snprintf(tail, sizeof tail, ", from pid %" PRId32 " (event source %" PRId64 "), %" PRId64 " ms late", event.sourcePid,
                event.sourceStateID, static_cast<std::int64_t>(lateSeconds * 1000));
  return "HOTKEY: key " + std::string(common::name(key)) + ((event.flags & common::deviceMask(key)) != 0 ? " down" : " up") +
         ", held " + (held.empty() ? std::string("nothing") : held) + tail;
}

}  // namespace

std::shared_ptr<HotkeyMonitor> HotkeyMonitor::make(Setup setup) {
  return std::shared_ptr<HotkeyMonitor>(new HotkeyMonitor(std::move(setup)));
}

HotkeyMonitor::HotkeyMonitor(Setup setup) : setup_(std::move(setup)) {}

HotkeyMonitor::~HotkeyMonitor() {
  if (guardian_) guardian_->disarm();
  if (eventTap_) eventTap_->invalidate();
}

TapGuard& HotkeyMonitor::guardian() {
  if (!guardian_) {
    guardian_ = TapGuard::make(setup_.guard, [weak = weak_from_this()] {
      if (auto monitor = weak.lock()) monitor->dropTrippedTap();
    });
  }
  return *guardian_;
}

double HotkeyMonitor::uptime() const {
  return std::chrono::duration<double>(setup_.guard.clock.now().time_since_epoch()).count();
}

void HotkeyMonitor::info(std::string_view message) const {
  if (setup_.guard.log.unified) setup_.guard.log.unified(HotkeyLogLevel::info, message);
}

void HotkeyMonitor::start() {
  if (eventTap_) return;
  const auto& log = setup_.guard.log;
  if (auto reason = guardian().tripped(); reason && TapGuard::isFinal(*reason)) {
    if (log.unified) {
      log.unified(HotkeyLogLevel::error,
                  "Keyboard tap not started: guard tripped (" + std::string(TapGuard::rawValue(*reason)) + ")");
    }
    return;
  }
  if (!setup_.ownership.acquire()) {
    info("Keyboard tap not started: " + setup_.ownership.holderDescription() + " owns the keyboard");
    return;
  }
  auto tap = setup_.taps.createTap(eventMask, [weak = weak_from_this()](const KeyEvent& event) {
    auto monitor = weak.lock();
    return monitor ? monitor->onEvent(event) : false;
  });
  if (!tap) {
    if (log.unified) log.unified(HotkeyLogLevel::error, "Failed to create the keyboard tap — accessibility permission needed");
    return;
  }
  eventTap_ = tap;
  // A key path that claims keys in advance (X11's grabs) learns which ones this tap may swallow,
  // read anew after every event as the callback reads them. Return, keypad Enter and Escape only
  // while the handler claims them (a dictation live or finalizing): the dictation key's press and
  // release come first, so they are claimed in time for "a Return after release".
  setup_.taps.setSwallowableKeys([weak = weak_from_this(), settings = setup_.settings] {
    std::vector<platform::event_tap::SwallowableKey> keys;
    for (auto key : common::DictationKeys::listened(settings.get())) keys.push_back({.keyCode = common::keyCode(key)});
    keys.push_back({.keyCode = common::keyCode(common::DictationKeys::handsFreeSwitch(settings.get()))});
    if (auto shortcut = VocabularyShortcut::current(settings.get())) {
      keys.push_back({.keyCode = shortcut->keyCode, .modifiers = shortcut->modifiers, .anyModifiers = false});
    }
    auto monitor = weak.lock();
    auto handler = monitor ? monitor->handler_.lock() : nullptr;
    if (handler && handler->claimsSubmitKeys()) {
      for (auto code : {KeyCodes::returnKey, KeyCodes::keypadEnter, KeyCodes::escape}) keys.push_back({.keyCode = code});
    }
    return keys;
  });
  eventTap_->setEnabled(true);
  guardian().arm(tap);
  {
    std::lock_guard guard(liveLock);
    live()[this] = shared_from_this();
  }
  info("Keyboard tap started");
}

void HotkeyMonitor::stop() {
  guardian().disarm();
  std::shared_ptr<HotkeyMonitor> keep;  // the map's reference goes after this call, not inside it
  {
    std::lock_guard guard(liveLock);
    if (auto found = live().find(this); found != live().end()) {
      keep = std::move(found->second);
      live().erase(found);
    }
  }
  if (eventTap_) {
    eventTap_->setEnabled(false);
    eventTap_->invalidate();
  }
  eventTap_.reset();
  clearHeldKey();
  info("Keyboard tap stopped");
}

void HotkeyMonitor::dropTrippedTap() {
  eventTap_.reset();
  clearHeldKey();
}

void HotkeyMonitor::clearHeldKey() {
  rOptHeld_ = false;
  heldKey_.reset();
  rOptDownSwallowed_ = false;
}

void HotkeyMonitor::tripAllGuards(TapGuard::Reason reason) {
  std::vector<std::shared_ptr<HotkeyMonitor>> monitors;
  {
    std::lock_guard guard(liveLock);
    for (const auto& [key, monitor] : live()) monitors.push_back(monitor);
  }
  for (const auto& monitor : monitors) monitor->guardian().trip(reason);
}

bool HotkeyMonitor::onEvent(const KeyEvent& event) {
  if (event.type == KeyEventType::tapDisabledByTimeout || event.type == KeyEventType::tapDisabledByUserInput) {
    if (eventTap_ && !guardian().tripped()) eventTap_->setEnabled(true);
    return false;
  }
  guardian().answerPing();
  if (guardian().tripped()) return false;
  return handleEvent(event);
}

bool HotkeyMonitor::handleEvent(const KeyEvent& event) {
  if (event.type == KeyEventType::keyDown && common::tamselIsRouteBoundReturnEventUserData(event.sourceUserData)) {
    char line[96];
    std::snprintf(line, sizeof line, "Route-bound Return bypassed hotkey handling correlation=%" PRIX32,
                  static_cast<std::uint32_t>(static_cast<std::uint64_t>(event.sourceUserData) & 0xFFFFFFFFu));
    info(line);
    return false;
  }
  auto handler = handler_.lock();
  if (!handler) return false;
  const auto timestamp = event.timestamp > 0 ? event.timestamp : uptime();

  if (event.type == KeyEventType::flagsChanged) {
    const auto* settings = setup_.settings.get();
    const auto listened = common::DictationKeys::listened(settings);
    const auto handsFree = common::DictationKeys::handsFreeSwitch(settings);
    std::optional<common::DictationKey> watched;
    if (common::keyCode(handsFree) == event.keyCode) watched = handsFree;
    for (auto key : listened)
      if (common::keyCode(key) == event.keyCode) watched = key;
    if (watched && setup_.guard.log.text) setup_.guard.log.text(keyEventLine(*watched, event, uptime() - timestamp));
    return handleFlagsChanged(event.keyCode, event.flags, timestamp, *handler, listened, handsFree);
  }
  if (event.type != KeyEventType::keyDown) return false;
  if (event.autorepeat) return false;
  if (auto shortcut = VocabularyShortcut::current(setup_.settings.get());
      shortcut && shortcut->keyCode == event.keyCode && shortcut->modifiers == (event.flags & shortcutModifierMask)) {
    setup_.addVocabularySelection();
    return true;
  }
  if (event.keyCode == KeyCodes::returnKey || event.keyCode == KeyCodes::keypadEnter) {
    return handler->handleEnter((event.flags & EventFlags::shift) != 0);
  }
  if (event.keyCode == KeyCodes::escape) return handler->handleEscape((event.flags & EventFlags::option) != 0);
  handler->handleOtherKey(event.keyCode);
  return false;
}

bool HotkeyMonitor::handleFlagsChanged(std::uint16_t keyCode, std::uint64_t flags, double timestamp,
                                       HotkeyHandling& handler, const common::DictationKeyList& listened,
                                       common::DictationKey handsFreeSwitch) {
  for (auto key : listened) {
    if (common::keyCode(key) != keyCode) continue;
    char line[96];
    if ((flags & common::deviceMask(key)) != 0) {
      if (!rOptHeld_) {
        rOptHeld_ = true;
        heldKey_ = key;
        rOptDownSwallowed_ = handler.handleROptDown((flags & EventFlags::shift) != 0, timestamp);
        std::snprintf(line, sizeof line, "dictation key down → swallow=%s", boolText(rOptDownSwallowed_));
        info(line);
        return rOptDownSwallowed_;
      }
    } else if (rOptHeld_ && heldKey_ == key) {
      const bool swallowed = rOptDownSwallowed_;
      clearHeldKey();
      const bool wanted = handler.handleROptUp(timestamp);
      std::snprintf(line, sizeof line, "dictation key up → swallow=%s (handler wanted %s)", boolText(swallowed), boolText(wanted));
      info(line);
      return swallowed;
    }
    break;
  }
  if (keyCode == common::keyCode(handsFreeSwitch) && (flags & common::deviceMask(handsFreeSwitch)) != 0) {
    return handler.handleRCmdDown();
  }
  return false;
}

}  // namespace tamsel::app::capture
