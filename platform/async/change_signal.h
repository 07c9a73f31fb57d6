#pragma once
// Here rather than in app/state because player/ observes its models too and cannot reach app/.
// The change signal of one observable model: observers registered with a token are told which
// field changed, after it was stored. Main thread; an observer may add or remove observers
// (platform/base/listeners.h says when they are told).
#include <cstdint>
#include <functional>

#include "platform/base/listeners.h"

namespace tamsel::platform {

template <class Field>
class ChangeSignal {
 public:
  std::uint64_t observe(std::function<void(Field)> observer) { return observers_.add(std::move(observer)); }
  void remove(std::uint64_t token) { observers_.remove(token); }
  void tell(Field field) { observers_.tell(field); }

 private:
  Listeners<Field> observers_;
};

}  // namespace tamsel::platform
