#include "platform/event_tap/event_tap_sim.h"

#include <atomic>

#include <nlohmann/json.hpp>

#include "platform/sim/desk_json.h"

namespace tamsel::platform::event_tap {

using nlohmann::json;

// The callbacks of this process's taps, by tap id.
struct EventTapsSim::Taps {
  std::atomic<std::uint64_t> flags{0};  // of the latest flags-changed event
  std::mutex lock;
  std::map<std::int64_t, std::shared_ptr<Callback>> callbacks;
};

namespace {

class SimPort final : public EventTapPort {
 public:
  SimPort(std::shared_ptr<sim::SimDeskClient> client, std::shared_ptr<EventTapsSim::Taps> taps, std::int64_t tap)
      : client_(std::move(client)), taps_(std::move(taps)), tap_(tap) {}
  ~SimPort() override { invalidate(); }
  void setEnabled(bool enabled) override {
    if (isValid()) client_->request("tap.enable", {{"tap", tap_}, {"enabled", enabled}});
  }
  bool isEnabled() const override {
    if (!isValid()) return false;
    auto answer = client_->request("tap.enabled", {{"tap", tap_}});
    return answer && answer->value("enabled", false);
  }
  void invalidate() override {
    {
      std::lock_guard lock(taps_->lock);
      if (taps_->callbacks.erase(tap_) == 0) return;
    }
    client_->request("tap.remove", {{"tap", tap_}});
  }
  bool isValid() const override {
    std::lock_guard lock(taps_->lock);
    return taps_->callbacks.contains(tap_);
  }

 private:
  std::shared_ptr<sim::SimDeskClient> client_;
  std::shared_ptr<EventTapsSim::Taps> taps_;
  std::int64_t tap_;
};

}  // namespace

EventTapsSim::EventTapsSim(std::shared_ptr<sim::SimDeskClient> client, Clock& clock)
    : client_(std::move(client)), clock_(clock), taps_(std::make_shared<Taps>()) {
  client_->setCallHandler("tap.event", [taps = taps_](const json& call) -> json {
    std::shared_ptr<Callback> callback;
    {
      std::lock_guard lock(taps->lock);
      auto found = taps->callbacks.find(sim::readInt(call, "tap", 0));
      if (found != taps->callbacks.end()) callback = found->second;
    }
    if (!callback) return {{"swallow", false}};
    try {
      const auto event = sim::keyEventFromJSON(sim::readObject(call, "event"));
      if (event.type == KeyEventType::flagsChanged) taps->flags.store(event.flags, std::memory_order_relaxed);
      return {{"swallow", (*callback)(event)}};
    } catch (const sim::DeskCodingError&) {
      return {{"swallow", false}};
    }
  });
}

std::shared_ptr<EventTapPort> EventTapsSim::createTap(std::uint64_t eventMask, Callback callback) {
  auto callbackHolder = std::make_shared<Callback>(std::move(callback));
  // The tap's events may arrive before the answer does; holding the lock across the request keeps
  // them until the callback is in place (they are handled on the delivery queue, not here).
  std::lock_guard lock(taps_->lock);
  auto answer = client_->request("tap.create", {{"mask", eventMask}});
  if (!answer || !answer->contains("tap")) return nullptr;
  auto tap = (*answer)["tap"].get<std::int64_t>();
  taps_->callbacks[tap] = callbackHolder;
  return std::make_shared<SimPort>(client_, taps_, tap);
}

bool EventTapsSim::post(const KeyEvent& event) { return client_->post("tap.post", {{"event", sim::toJSON(event)}}); }

std::uint64_t EventTapsSim::modifierFlags() const { return taps_->flags.load(std::memory_order_relaxed); }

double EventTapsSim::uptime() const { return std::chrono::duration<double>(clock_.now().time_since_epoch()).count(); }

}  // namespace tamsel::platform::event_tap
