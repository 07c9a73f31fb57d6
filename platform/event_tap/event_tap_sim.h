#pragma once
// The event taps of the simulated desktop: each tap lives in the broker, which calls this process
// for every event (on the client's delivery queue) and waits for the answer up to its tap time-out.
#include <map>
#include <memory>
#include <mutex>

#include "platform/event_tap/event_tap.h"
#include "platform/sim/sim_desk_client.h"

namespace tamsel::platform::event_tap {

class EventTapsSim final : public EventTaps {
 public:
  EventTapsSim(std::shared_ptr<sim::SimDeskClient> client, Clock& clock);
  std::shared_ptr<EventTapPort> createTap(std::uint64_t eventMask, Callback callback) override;
  bool post(const KeyEvent& event) override;
  double uptime() const override;
  std::uint64_t modifierFlags() const override;
  bool hasFunctionKey() const override { return true; }

  struct Taps;

 private:
  std::shared_ptr<sim::SimDeskClient> client_;
  Clock& clock_;
  std::shared_ptr<Taps> taps_;
};

}  // namespace tamsel::platform::event_tap
