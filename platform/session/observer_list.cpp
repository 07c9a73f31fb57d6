#include "platform/session/observer_list.h"

#include <algorithm>
#include <optional>
#include <utility>

namespace tamsel::platform::session {

// One observer's block; recursive so that a block may remove its own observer.
struct Slot {
  std::recursive_mutex lock;
  std::optional<ObserverBlock> block;
};

ObserverToken ObserverList::add(std::string name, DeliveryQueue queue, ObserverBlock block) {
  auto slot = std::make_shared<Slot>();
  slot->block = std::move(block);
  std::lock_guard guard(lock_);
  ObserverToken token{nextId_++};
  entries_.push_back(Entry{token, std::move(name), std::move(queue), std::move(slot)});
  return token;
}

void ObserverList::remove(ObserverToken token) {
  std::shared_ptr<Slot> slot;
  {
    std::lock_guard guard(lock_);
    auto found = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.token == token; });
    if (found == entries_.end()) return;
    slot = std::move(found->slot);
    entries_.erase(found);
  }
  std::lock_guard guard(slot->lock);  // waits for a block that is running now
  slot->block.reset();
}

void ObserverList::deliver(const Notification& notification) const {
  std::vector<std::pair<DeliveryQueue, std::shared_ptr<Slot>>> targets;
  {
    std::lock_guard guard(lock_);
    for (const Entry& e : entries_) {
      if (e.name == notification.name) targets.emplace_back(e.queue, e.slot);
    }
  }
  // Queued outside the list's lock: a queue may run the closure at once on another thread.
  for (auto& [queue, slot] : targets) {
    queue([slot, notification] {
      std::lock_guard guard(slot->lock);
      if (slot->block) (*slot->block)(notification);
    });
  }
}

bool ObserverList::observes(const std::string& name) const {
  std::lock_guard guard(lock_);
  return std::any_of(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.name == name; });
}

}  // namespace tamsel::platform::session
