#include "platform/os/pre_trust_guard.h"

#include <mutex>
#include <utility>

namespace tamsel::platform {

namespace {
constexpr auto refusalReportInterval = std::chrono::minutes(1);
}  // namespace

struct PreTrustGuard::State {
  std::string server;
  std::size_t cap = 0;
  Log log;
  mutable std::mutex mutex;
  std::size_t untrusted = 0;
  std::size_t refusedUnreported = 0;
  std::optional<Clock::Instant> lastReport;
};

struct PreTrustGuard::Pass::Slot {
  std::shared_ptr<PreTrustGuard::State> state;
  bool released = false;  // under state->mutex

  void release() {
    std::lock_guard lock(state->mutex);
    if (released) return;
    released = true;
    --state->untrusted;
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
}

std::optional<PreTrustGuard::Pass> PreTrustGuard::admit(std::function<void()> expire) {
  bool admitted = false;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->untrusted < state_->cap) {
      ++state_->untrusted;
      admitted = true;
    }
  }
  if (!admitted) {
    refused(std::to_string(state_->cap) + " peers not yet trusted, the most it holds");
    return std::nullopt;
  }
  auto slot = std::make_shared<Pass::Slot>();
  slot->state = state_;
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

std::optional<std::size_t> PreTrustGuard::countRefusal() {
  std::lock_guard lock(state_->mutex);
  ++state_->refusedUnreported;
  const auto now = clock_.now();
  if (state_->lastReport && now - *state_->lastReport < refusalReportInterval) return std::nullopt;
  state_->lastReport = now;
  return std::exchange(state_->refusedUnreported, 0);
}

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
