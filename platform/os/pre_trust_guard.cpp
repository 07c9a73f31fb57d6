#include "platform/os/pre_trust_guard.h"

#include "platform/os/line_throttle.h"

#include <map>
#include <mutex>
#include <utility>

namespace tamsel::platform {

struct PreTrustGuard::State {
  std::string server;
  std::size_t cap = 0;
  Log log;
  mutable std::mutex mutex;
  std::size_t untrusted = 0;
  std::map<std::string, std::size_t, std::less<>> bySource;  // places held, by named source
  std::optional<LineThrottle> refusals;
};

struct PreTrustGuard::Pass::Slot {
  std::shared_ptr<PreTrustGuard::State> state;
  std::string source;
  bool released = false;  // under state->mutex

  void release() {
    std::lock_guard lock(state->mutex);
    if (released) return;
    released = true;
    --state->untrusted;
    if (source.empty()) return;
    if (auto held = state->bySource.find(source); held != state->bySource.end() && --held->second == 0) state->bySource.erase(held);
  }
};

PreTrustGuard::Pass& PreTrustGuard::Pass::operator=(Pass&& other) noexcept {
  if (this != &other) {
    if (slot_) slot_->release();
    slot_ = std::move(other.slot_);
  }
  return *this;
}

PreTrustGuard::Pass::~Pass() {
  if (slot_) slot_->release();
}

void PreTrustGuard::Pass::trusted() {
  if (slot_) slot_->release();
}

bool PreTrustGuard::Pass::isTrusted() const {
  if (!slot_) return false;
  std::lock_guard lock(slot_->state->mutex);
  return slot_->released;
}

PreTrustGuard::PreTrustGuard(std::string server, Limits limits, Clock& clock, Log log)
    : limits_(limits), clock_(clock), state_(std::make_shared<State>()) {
  state_->server = std::move(server);
  state_->cap = limits.connections;
  state_->log = std::move(log);
  state_->refusals.emplace(clock);
}

std::optional<PreTrustGuard::Pass> PreTrustGuard::admit(std::function<void()> expire, const std::string& source) {
  enum { admitted, full, sourceFull } outcome = full;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->untrusted >= state_->cap) {
      outcome = full;
    } else if (!source.empty() && limits_.perSource > 0 && state_->bySource[source] >= limits_.perSource) {
      outcome = sourceFull;
    } else {
      ++state_->untrusted;
      if (!source.empty()) ++state_->bySource[source];
      outcome = admitted;
    }
    if (!source.empty() && state_->bySource[source] == 0) state_->bySource.erase(source);
  }
  if (outcome == full) {
    refused(std::to_string(state_->cap) + " peers not yet trusted, the most it holds");
    return std::nullopt;
  }
  if (outcome == sourceFull) {
    refused(std::to_string(limits_.perSource) + " peers not yet trusted from " + source + ", the most it holds from one source");
    return std::nullopt;
  }
  auto slot = std::make_shared<Pass::Slot>();
  slot->state = state_;
  slot->source = source;
  clock_.wakeAt(clock_.now() + limits_.deadline, [weak = std::weak_ptr<Pass::Slot>(slot), expire = std::move(expire)] {
    auto slot = weak.lock();
    if (!slot) return;
    {
      std::lock_guard lock(slot->state->mutex);
      if (slot->released) return;
    }
    if (expire) expire();
  });
  return Pass(std::move(slot));
}

std::optional<std::size_t> PreTrustGuard::countRefusal() { return state_->refusals->count(); }

void PreTrustGuard::refused(const std::string& why) {
  const auto count = countRefusal();
  if (!count || !state_->log) return;
  state_->log(state_->server + ": refused " + std::to_string(*count) + (*count == 1 ? " connection" : " connections") +
              " at accept: " + why);
}

std::size_t PreTrustGuard::untrusted() const {
  std::lock_guard lock(state_->mutex);
  return state_->untrusted;
}

}  // namespace tamsel::platform
