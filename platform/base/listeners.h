#pragma once
// Listeners: callbacks kept by token and told in the order they were added. A listener removed while the
// others are being told (by one of them, or by the listener itself) is not told afterwards, and one
// added meanwhile waits for the next time: a view that goes away in the middle of a notification is
// never called again. One thread (the main one) adds, removes and tells.
#include <cstdint>
#include <functional>
#include <map>

namespace tamsel::platform {

template <class... Args>
class Listeners {
 public:
  using Listener = std::function<void(Args...)>;

  std::uint64_t add(Listener listener) {
    listeners_.emplace(next_, std::move(listener));
    return next_++;
  }
  void remove(std::uint64_t token) { listeners_.erase(token); }
  void clear() { listeners_.clear(); }
  bool empty() const { return listeners_.empty(); }

  void tell(Args... args) {
    const auto told = listeners_;
    for (const auto& [token, listener] : told)
      if (listeners_.contains(token)) listener(args...);
  }

 private:
  std::map<std::uint64_t, Listener> listeners_;
  std::uint64_t next_ = 1;
};

}  // namespace tamsel::platform
