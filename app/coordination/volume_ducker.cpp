#include "app/coordination/volume_ducker.h"

#include <algorithm>
#include <cstdint>
#include <future>
#include <optional>
#include <utility>

#include "app/coordination/resident_preferences.h"
#include "platform/audio_output/output_volume.h"
#include "platform/base/check.h"
#include "platform/os/logger.h"

namespace tamsel::app::coordination {

namespace {

float eased(float t) { return t * t * (3 - 2 * t); }

}  // namespace

// Touched only on the queue; delayed work holds it weakly, so it ends with the ducker.
struct TamselServiceVolumeDucker::State : std::enable_shared_from_this<State> {
  State(platform::OutputVolume& volume, platform::Clock& clock, platform::SerialQueue queue)
      : volume(volume), clock(clock), queue(std::move(queue)) {}

  platform::OutputVolume& volume;
  platform::Clock& clock;
  platform::SerialQueue queue;
  platform::Logger log{"org.tamsel.service", "VolumeDucking"};
  std::optional<float> savedVolume;
  std::uint64_t generation = 0;
  std::uint64_t beginTicket = 0;

  std::optional<float> systemVolume() const {
    auto read = volume.volume();
    if (!read) return std::nullopt;
    return *read;
  }
  void setSystemVolume(float value) const {
    if (auto set = volume.setVolume(std::clamp(value, 0.0f, 1.0f)); !set) {
      log.error("Could not set system volume: " + set.error().description());
    }
  }

  // `restoring`: a fade back to a saved volume; when its start cannot be read the saved volume is
  // set directly rather than dropped, so the output is never left lowered.
  void fade(float target, bool instantly, bool restoring = false) {
    TAMSEL_CHECK(queue.isCurrent(), "the volume ducker fades only on its own queue");
    const std::uint64_t current = ++generation;
    if (instantly) {
      setSystemVolume(target);
      return;
    }
    const auto start = systemVolume();
    if (!start) {
      if (restoring) setSystemVolume(target);
      return;
    }
    setSystemVolume(*start + (target - *start) * eased(1.0f / kSteps));
    scheduleStep(1, *start, target, current);
  }

  void step(int i, float from, float to, std::uint64_t fadeGeneration) {
    if (fadeGeneration != generation) return;
    if (i + 1 > kSteps) {
      setSystemVolume(to);
      return;
    }
    setSystemVolume(from + (to - from) * eased(static_cast<float>(i + 1) / kSteps));
    scheduleStep(i + 1, from, to, fadeGeneration);
  }

  void scheduleStep(int i, float from, float to, std::uint64_t fadeGeneration) {
    queue.asyncAfter(
        kStepInterval,
        [weak = weak_from_this(), i, from, to, fadeGeneration] {
          if (auto self = weak.lock()) self->step(i, from, to, fadeGeneration);
        },
        clock);
  }
};

TamselServiceVolumeDucker::TamselServiceVolumeDucker(platform::OutputVolume& volume, platform::Clock& clock,
                                                     platform::SerialQueue queue)
    : queue_(queue), state_(std::make_shared<State>(volume, clock, std::move(queue))) {}

TamselServiceVolumeDucker::~TamselServiceVolumeDucker() {
  std::promise<void> done;
  queue_.async([state = state_, &done] {
    ++state->generation;
    ++state->beginTicket;
    done.set_value();
  });
  done.get_future().wait();
}

void TamselServiceVolumeDucker::begin(const TamselResidentPreferences& preferences, double delaySeconds) {
  if (!preferences.lowerVolumeDuringDictation) return;
  const float level = preferences.dictationVolumeLevel;
  const bool instantly = preferences.instantVolumeDucking;
  queue_.async([state = state_, level, instantly, delaySeconds] {
    const std::uint64_t ticket = ++state->beginTicket;
    state->queue.asyncAfter(
        platform::Clock::durationOf(delaySeconds),
        [weak = std::weak_ptr<State>(state), ticket, level, instantly] {
          auto self = weak.lock();
          if (!self || self->beginTicket != ticket || self->savedVolume) return;
          const auto volume = self->systemVolume();
          if (!volume) return;
          self->savedVolume = *volume;
          self->fade(level * *volume, instantly);
        },
        state->clock);
  });
}

void TamselServiceVolumeDucker::end(const TamselResidentPreferences& preferences) {
  const bool instantly = preferences.instantVolumeDucking || preferences.soundEffectsEnabled;
  queue_.async([state = state_, instantly] {
    ++state->beginTicket;
    if (!state->savedVolume) return;
    const float saved = *std::exchange(state->savedVolume, std::nullopt);
    state->fade(saved, instantly, true);
  });
}

void TamselServiceVolumeDucker::restoreImmediately() {
  TAMSEL_CHECK(!queue_.isCurrent(), "restoreImmediately waits for the ducker's queue");
  std::promise<void> done;
  queue_.async([state = state_, &done] {
    ++state->generation;
    ++state->beginTicket;
    if (state->savedVolume) {
      state->setSystemVolume(*std::exchange(state->savedVolume, std::nullopt));
    }
    done.set_value();
  });
  done.get_future().wait();
}

}  // namespace tamsel::app::coordination
