#pragma once
// The observers of one notification centre, by name. Thread-safe: observers are added, removed and
// delivered to from any thread.
//
// A delivery queues one closure per matching observer on that observer's queue, in the order the
// observers were added; the block runs only if the observer is still registered when its closure
// runs, so an observer removed during a post (by another observer, on any queue) is never called
// after remove() has returned: a block runs under its own observer's lock (which remove() takes; a
// block may remove itself), never under the list's.
#include <memory>
#include <mutex>
#include <vector>

#include "platform/session/notification.h"

namespace tamsel::platform::session {

struct Slot;

class ObserverList {
 public:
  ObserverToken add(std::string name, DeliveryQueue queue, ObserverBlock block);
  // Removing an unknown or already removed token does nothing.
  void remove(ObserverToken token);
  void deliver(const Notification& notification) const;
  bool observes(const std::string& name) const;

 private:
  struct Entry {
    ObserverToken token;
    std::string name;
    DeliveryQueue queue;
    std::shared_ptr<Slot> slot;  // emptied on removal; queued closures check it
  };

  mutable std::mutex lock_;
  std::uint64_t nextId_ = 1;
  std::vector<Entry> entries_;
};

}  // namespace tamsel::platform::session
