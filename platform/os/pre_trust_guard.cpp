#include "platform/os/pre_trust_guard.h"

#include "platform/os/line_throttle.h"
#include "platform/os/refusal_tally.h"

#include <map>
#include <mutex>
#include <utility>

namespace tamsel::platform {

struct PreTrustGuard::State {
  // The places one named source holds, and those of them that may be displaced, oldest first.
  struct Source {
    std::size_t held = 0;
    std::map<std::uint64_t, Pass::Slot*> displaceable;  // by admission order; each until released
  };

  std::string server;
  std::size_t cap = 0;
  Log log;
  mutable std::mutex mutex;
  std::size_t untrusted = 0;
  std::map<std::string, Source, std::less<>> bySource;  // named sources holding places
  std::uint64_t admissions = 0;
  std::optional<LineThrottle> refusals;  // the displacements, and the servers' own lines (countRefusal)
  std::optional<RefusalTally> accepts;   // the refusals at accept, by reason and source

  void releaseLocked(Pass::Slot& slot);
  Pass::Slot* victimFor(const std::string& source) const;
};

struct PreTrustGuard::Pass::Slot {
  std::shared_ptr<PreTrustGuard::State> state;
  std::string source;
  std::uint64_t order = 0;
  std::function<void()> displace;  // under state->mutex, until released
  bool released = false;           // under state->mutex
  bool displaced = false;          // under state->mutex

  void release() {
    std::lock_guard lock(state->mutex);
    state->releaseLocked(*this);
  }
};

void PreTrustGuard::State::releaseLocked(Pass::Slot& slot) {
  if (slot.released) return;
  slot.released = true;
  --untrusted;
  if (slot.source.empty()) return;
  auto held = bySource.find(slot.source);
  if (held == bySource.end()) return;
  held->second.displaceable.erase(slot.order);
  if (--held->second.held == 0) bySource.erase(held);
}

// With every place held: the peer whose place goes to a newcomer from `source`, if that source
// holds less than its share and a source holding more has one that can be displaced.
PreTrustGuard::Pass::Slot* PreTrustGuard::State::victimFor(const std::string& source) const {
  const auto own = bySource.find(source);
  const std::size_t held = own == bySource.end() ? 0 : own->second.held;
  const std::size_t sources = bySource.size() + (held == 0 ? 1 : 0);
  if (held * sources >= cap) return nullptr;
  Pass::Slot* victim = nullptr;
  std::size_t most = 0;
  for (const auto& [name, entry] : bySource) {
    if (entry.displaceable.empty() || entry.held <= held) continue;
    Pass::Slot* oldest = entry.displaceable.begin()->second;
    if (!victim || entry.held > most || (entry.held == most && oldest->order < victim->order)) victim = oldest, most = entry.held;
  }
  return victim;
}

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
  return slot_->released && !slot_->displaced;
}

PreTrustGuard::PreTrustGuard(std::string server, Limits limits, Clock& clock, Log log)
    : limits_(limits), clock_(clock), state_(std::make_shared<State>()) {
  state_->server = std::move(server);
  state_->cap = limits.connections;
  state_->log = std::move(log);
  state_->refusals.emplace(clock);
  state_->accepts.emplace(clock);
}

std::optional<PreTrustGuard::Pass> PreTrustGuard::admit(std::function<void()> expire, const std::string& source,
                                                        std::function<void()> displace) {
  enum { admitted, full, sourceFull } outcome = full;
  auto slot = std::make_shared<Pass::Slot>();
  slot->state = state_;
  slot->source = source;
  std::function<void()> displaced;  // the displaced peer's, called once the lock is let go
  std::string displacedSource, displacedHeld;
  {
    std::lock_guard lock(state_->mutex);
    const auto own = source.empty() ? state_->bySource.end() : state_->bySource.find(source);
    const std::size_t held = own == state_->bySource.end() ? 0 : own->second.held;
    if (!source.empty() && limits_.perSource > 0 && held >= limits_.perSource) {
      outcome = sourceFull;
    } else if (state_->untrusted < state_->cap) {
      outcome = admitted;
    } else if (auto* victim = source.empty() ? nullptr : state_->victimFor(source)) {
      displacedSource = victim->source;
      displacedHeld = std::to_string(state_->bySource.find(victim->source)->second.held);
      displaced = std::move(victim->displace);
      victim->displaced = true;
      state_->releaseLocked(*victim);
      outcome = admitted;
    }
    if (outcome == admitted) {
      ++state_->untrusted;
      slot->order = state_->admissions++;
      if (!source.empty()) {
        auto& entry = state_->bySource[source];
        ++entry.held;
        if (displace) {
          slot->displace = std::move(displace);
          entry.displaceable.emplace(slot->order, slot.get());
        }
      }
    }
  }
  if (outcome == full) {
    refused(std::to_string(state_->cap) + " peers not yet trusted, the most it holds", source);
    return std::nullopt;
  }
  if (outcome == sourceFull) {
    refused(std::to_string(limits_.perSource) + " peers not yet trusted from one source, the most it holds from one", source);
    return std::nullopt;
  }
  if (displaced) {
    displaced();
    if (const auto count = state_->refusals->count("displaced"); count && state_->log) {
      state_->log(state_->server + ": displaced " + std::to_string(*count) + (*count == 1 ? " peer" : " peers") +
                  " not yet trusted for a source below its share (the latest: the oldest of " + displacedHeld + " from " +
                  displacedSource + ", for " + source + ")");
    }
  }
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

void PreTrustGuard::refused(const std::string& why, const std::string& source) {
  const auto line = state_->accepts->count(why, source);
  if (!line || !state_->log) return;
  state_->log(state_->server + ": refused " + std::to_string(line->count) + (line->count == 1 ? " connection" : " connections") +
              " at accept: " + line->text);
}

std::size_t PreTrustGuard::untrusted() const {
  std::lock_guard lock(state_->mutex);
  return state_->untrusted;
}

std::size_t PreTrustGuard::untrustedFrom(const std::string& source) const {
  std::lock_guard lock(state_->mutex);
  const auto found = state_->bySource.find(source);
  return found == state_->bySource.end() ? 0 : found->second.held;
}

}  // namespace tamsel::platform
