#pragma once
// The in-memory twin of the event taps, over a DeskWorld of this process. A tap's callback runs
// on the thread that injects the key; posted events are queued on `later` (as the system queues
// them), so a callback may post.
#include <atomic>
#include <functional>
#include <memory>

#include "platform/event_tap/event_tap.h"
#include "platform/sim/desk_world.h"

namespace tamsel::platform::event_tap {

class EventTapsMemory final : public EventTaps {
 public:
  using Later = std::function<void(std::function<void()>)>;
  EventTapsMemory(sim::DeskWorld& world, std::int32_t pid, Later later);
  std::shared_ptr<EventTapPort> createTap(std::uint64_t eventMask, Callback callback) override;
  bool post(const KeyEvent& event) override;
  double uptime() const override { return world_.uptime(); }
  std::uint64_t modifierFlags() const override { return flags_->load(std::memory_order_relaxed); }
  bool hasFunctionKey() const override { return true; }

 private:
  sim::DeskWorld& world_;
  std::int32_t pid_;
  Later later_;
  std::shared_ptr<std::atomic<std::uint64_t>> flags_ = std::make_shared<std::atomic<std::uint64_t>>(0);
};

}  // namespace tamsel::platform::event_tap
