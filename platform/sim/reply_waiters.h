#pragma once
// The requests of one connection that wait for their answers, by id. A wait ends with the answer,
// when its time-out has passed on the clock, or when the connection ends (closeAll).
#include <cstdint>
#include <memory>
#include <optional>

#include <nlohmann/json_fwd.hpp>

#include "platform/os/clock.h"

namespace tamsel::platform::sim {

class ReplyWaiters {
 public:
  explicit ReplyWaiters(Clock& clock);
  // A new id (from 1 up) whose answer will be waited for.
  std::int64_t open();
  // Blocks until the answer of `id` arrives (then it is returned), `timeout` passes or the
  // connection ends (then none).
  std::optional<nlohmann::json> wait(std::int64_t id, Clock::Duration timeout);
  // Hands over an answer; an unknown or abandoned id is dropped.
  void answer(std::int64_t id, nlohmann::json value);
  // Forgets an id that will not be waited for (its request could not be sent).
  void abandon(std::int64_t id);
  // Ends every wait, now and later, without an answer.
  void closeAll();

 private:
  struct State;
  Clock& clock_;
  std::shared_ptr<State> state_;
};

}  // namespace tamsel::platform::sim
