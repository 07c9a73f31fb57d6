#pragma once
// The change signal of one observable model: observers registered with a token are told which
// field changed, after it was stored. Main thread; an observer may add or remove observers.
#include <cstdint>
#include <functional>
#include <map>

namespace tamsel::app {

template <class Field>
class ChangeSignal {
 public:
  std::uint64_t observe(std::function<void(Field)> observer) {
    observers_.emplace(next_, std::move(observer));
    return next_++;
  }
  void remove(std::uint64_t token) { observers_.erase(token); }
  void tell(Field field) {
    auto observers = observers_;
    for (auto& [token, observer] : observers)
      if (observers_.contains(token)) observer(field);
  }

 private:
  std::map<std::uint64_t, std::function<void(Field)>> observers_;
  std::uint64_t next_ = 1;
};

}  // namespace tamsel::app
