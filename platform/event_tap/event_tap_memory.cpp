#include "platform/event_tap/event_tap_memory.h"

namespace tamsel::platform::event_tap {

namespace {

class MemoryPort final : public EventTapPort {
 public:
  MemoryPort(sim::DeskWorld& world) : world_(world) {}
  ~MemoryPort() override { invalidate(); }
  void setEnabled(bool enabled) override {
    if (tap_ != 0) world_.setTapEnabled(tap_, enabled);
  }
  bool isEnabled() const override { return tap_ != 0 && world_.isTapEnabled(tap_); }
  void invalidate() override {
    if (tap_ != 0) world_.removeTap(tap_);
    tap_ = 0;
  }
  bool isValid() const override { return tap_ != 0; }
  std::int64_t tap_ = 0;

 private:
  sim::DeskWorld& world_;
};

}  // namespace

EventTapsMemory::EventTapsMemory(sim::DeskWorld& world, std::int32_t pid, Later later)
    : world_(world), pid_(pid), later_(std::move(later)) {}

std::shared_ptr<EventTapPort> EventTapsMemory::createTap(std::uint64_t eventMask, Callback callback) {
  auto port = std::make_shared<MemoryPort>(world_);
  auto tap = world_.createTap(pid_, eventMask, [callback = std::move(callback), flags = flags_](const KeyEvent& event) {
    if (event.type == KeyEventType::flagsChanged) flags->store(event.flags, std::memory_order_relaxed);
    return std::optional<bool>(callback(event));
  });
  if (!tap) return nullptr;
  port->tap_ = *tap;
  return port;
}

bool EventTapsMemory::post(const KeyEvent& event) {
  KeyEvent posted = event;
  if (posted.sourcePid == 0) posted.sourcePid = pid_;
  later_([&world = world_, posted] { world.injectKey(posted); });
  return true;
}

}  // namespace tamsel::platform::event_tap
