#include "platform/sim/reply_waiters.h"

#include <condition_variable>
#include <map>
#include <mutex>

#include <nlohmann/json.hpp>

namespace tamsel::platform::sim {

struct ReplyWaiters::State {
  struct Slot {
    std::optional<nlohmann::json> answer;
    bool expired = false;
  };
  std::mutex lock;
  std::condition_variable changed;
  std::map<std::int64_t, Slot> slots;
  std::int64_t nextID = 1;
  bool closed = false;
};

ReplyWaiters::ReplyWaiters(Clock& clock) : clock_(clock), state_(std::make_shared<State>()) {}

std::int64_t ReplyWaiters::open() {
  std::lock_guard lock(state_->lock);
  auto id = state_->nextID++;
  state_->slots[id];
  return id;
}

std::optional<nlohmann::json> ReplyWaiters::wait(std::int64_t id, Clock::Duration timeout) {
  std::weak_ptr<State> weak = state_;
  clock_.wakeAt(clock_.now() + timeout, [weak, id] {
    auto state = weak.lock();
    if (!state) return;
    std::lock_guard lock(state->lock);
    if (auto slot = state->slots.find(id); slot != state->slots.end()) slot->second.expired = true;
    state->changed.notify_all();
  });
  std::unique_lock lock(state_->lock);
  state_->changed.wait(lock, [&] {
    auto& slot = state_->slots[id];
    return slot.answer.has_value() || slot.expired || state_->closed;
  });
  auto answer = std::move(state_->slots[id].answer);
  state_->slots.erase(id);
  return answer;
}

void ReplyWaiters::answer(std::int64_t id, nlohmann::json value) {
  std::lock_guard lock(state_->lock);
  auto slot = state_->slots.find(id);
  if (slot == state_->slots.end()) return;
  slot->second.answer = std::move(value);
  state_->changed.notify_all();
}

void ReplyWaiters::abandon(std::int64_t id) {
  std::lock_guard lock(state_->lock);
  state_->slots.erase(id);
}

void ReplyWaiters::closeAll() {
  std::lock_guard lock(state_->lock);
  state_->closed = true;
  state_->changed.notify_all();
}

}  // namespace tamsel::platform::sim
