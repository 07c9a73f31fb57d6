#include "platform/event_tap/key_trigger_taps.h"

#include <atomic>
#include <mutex>
#include <vector>

namespace tamsel::platform::event_tap {

namespace {

// The key a trigger stands for when the taps' user named none: right Option, the default.
constexpr std::uint16_t defaultTriggerKeyCode = 61;

class TriggerPort final : public EventTapPort {
 public:
  TriggerPort(std::uint64_t mask, EventTaps::Callback callback) : mask_(mask), callback_(std::move(callback)) {}
  void setEnabled(bool enabled) override { enabled_ = enabled && valid_; }
  bool isEnabled() const override { return enabled_; }
  void invalidate() override { valid_ = enabled_ = false; }
  bool isValid() const override { return valid_; }
  // Main thread.
  void deliver(const KeyEvent& event) {
    if (enabled_ && (mask_ & sim::eventMaskBit(event.type)) != 0) (void)callback_(event);
  }

 private:
  std::uint64_t mask_;
  EventTaps::Callback callback_;
  std::atomic<bool> enabled_{true};
  std::atomic<bool> valid_{true};
};

}  // namespace

std::string_view name(KeyTriggerAction action) {
  switch (action) {
    case KeyTriggerAction::press: return "press";
    case KeyTriggerAction::release: return "release";
    case KeyTriggerAction::toggle: return "toggle";
  }
  return "press";
}

std::optional<KeyTriggerAction> parseKeyTriggerAction(std::string_view text) {
  for (auto action : {KeyTriggerAction::press, KeyTriggerAction::release, KeyTriggerAction::toggle}) {
    if (name(action) == text) return action;
  }
  return std::nullopt;
}

std::uint64_t dictationKeyFlags(std::uint16_t keyCode) {
  switch (keyCode) {
    case 61: return EventFlags::option | EventFlags::deviceRightOption;
    case 54: return EventFlags::command | EventFlags::deviceRightCommand;
    case 59: return EventFlags::control | EventFlags::deviceLeftControl;
    case 63: return EventFlags::secondaryFunction;
    default: return 0;
  }
}

struct KeyTriggerTaps::State {
  Delivery main;
  Clock& clock;
  std::mutex lock;  // guards ports and keys (createTap and setSwallowableKeys come from any thread)
  std::vector<std::weak_ptr<TriggerPort>> ports;
  SwallowableKeys keys;
  std::optional<std::uint16_t> held;  // main thread: the key code of the press in force
  std::atomic<std::uint64_t> flags{0};

  double uptime() const { return std::chrono::duration<double>(clock.now().time_since_epoch()).count(); }

  // Main thread. With `only`, the action stands only when that is the dictation key.
  void apply(KeyTriggerAction action, std::optional<std::uint16_t> only = std::nullopt) {
    if (only && *only != (held ? *held : keyCode())) return;
    if (action == KeyTriggerAction::toggle) action = held ? KeyTriggerAction::release : KeyTriggerAction::press;
    if ((action == KeyTriggerAction::press) == held.has_value()) return;
    KeyEvent event{.type = KeyEventType::flagsChanged, .timestamp = uptime()};
    if (action == KeyTriggerAction::press) {
      held = keyCode();
      event.flags = dictationKeyFlags(*held);
    } else {
      event.flags = 0;
    }
    event.keyCode = *held;
    if (action == KeyTriggerAction::release) held.reset();
    flags.store(event.flags, std::memory_order_relaxed);
    std::vector<std::shared_ptr<TriggerPort>> live;
    {
      std::lock_guard guard(lock);
      std::erase_if(ports, [](const auto& port) { return port.expired(); });
      for (auto& port : ports)
        if (auto alive = port.lock()) live.push_back(std::move(alive));
    }
    for (auto& port : live) port->deliver(event);
  }

  std::uint16_t keyCode() {
    SwallowableKeys current;
    {
      std::lock_guard guard(lock);
      current = keys;
    }
    if (current) {
      for (const auto& key : current())
        if (dictationKeyFlags(key.keyCode) != 0) return key.keyCode;
    }
    return defaultTriggerKeyCode;
  }
};

KeyTriggerTaps::KeyTriggerTaps(Delivery main, Clock& clock)
    : state_(std::make_shared<State>(std::move(main), clock)) {}

KeyTriggerTaps::~KeyTriggerTaps() = default;

void KeyTriggerTaps::trigger(KeyTriggerAction action) {
  state_->main([weak = std::weak_ptr<State>(state_), action] {
    if (auto state = weak.lock()) state->apply(action);
  });
}

void KeyTriggerTaps::keyChanged(std::uint16_t keyCode, bool down) {
  state_->main([weak = std::weak_ptr<State>(state_), keyCode, down] {
    if (auto state = weak.lock()) state->apply(down ? KeyTriggerAction::press : KeyTriggerAction::release, keyCode);
  });
}

std::shared_ptr<EventTapPort> KeyTriggerTaps::createTap(std::uint64_t eventMask, Callback callback) {
  auto port = std::make_shared<TriggerPort>(eventMask, std::move(callback));
  std::lock_guard guard(state_->lock);
  state_->ports.insert(state_->ports.begin(), port);  // new taps go first, as on the other desktops
  return port;
}

bool KeyTriggerTaps::post(const KeyEvent&) { return false; }

double KeyTriggerTaps::uptime() const { return state_->uptime(); }

std::uint64_t KeyTriggerTaps::modifierFlags() const { return state_->flags.load(std::memory_order_relaxed); }

void KeyTriggerTaps::setSwallowableKeys(SwallowableKeys keys) {
  std::lock_guard guard(state_->lock);
  state_->keys = std::move(keys);
}

}  // namespace tamsel::platform::event_tap
