// ResidentDictationCoordinator: input monitoring (the level 20 times a second), the input check
// (record, then play back until heard) and the onboarding's playback of a setup dictation.
#include <limits>

#include "app/coordination/resident_coordinator.h"
#include "platform/async/continuation.h"
#include "platform/async/sleep.h"
#include "platform/audio_output/audio_output.h"

namespace tamsel::app::coordination {

using platform::async::Async;
using Case = HotkeyState<std::shared_ptr<Session>>::Case;
using Phase = InputCheckPhase;

namespace {
constexpr auto inputLevelInterval = std::chrono::milliseconds(50);
}

void ResidentDictationCoordinator::setInputMonitoring(bool on) {
  if (on == inputMonitoring_) return;
  inputMonitoring_ = on;
  info(std::string("Input monitoring ") + (on ? "on" : "off"));
  if (on) {
    applyWarmPolicy(std::nullopt);
    inputLevelTimer_ = platform::async::spawn(setup_.main.executor(), [weak = weak_from_this(), clock = &setup_.clock]() -> Async<void> {
      while (true) {
        auto sleeping = platform::async::sleep(inputLevelInterval, *clock);
        if (!co_await sleeping) co_return;
        auto self = weak.lock();
        if (!self) co_return;
        self->publishInputLevel();
      }
    });
    return;
  }
  if (inputLevelTimer_) {
    inputLevelTimer_->cancel();
    retire(*std::exchange(inputLevelTimer_, std::nullopt));
  }
  setup_.audioEngine->stopEcho();
  emit(TamselResidentCoordinatorEvent::InputLevel{0, 0, -70});
  applyWarmPolicy(std::nullopt);
}

void ResidentDictationCoordinator::publishInputLevel() {
  // A cold engine answers the silent level.
  const auto reading = setup_.audioEngine->takeMeterReading();
  emit(TamselResidentCoordinatorEvent::InputLevel{reading.level, reading.peak, reading.loudness});
}

void ResidentDictationCoordinator::runInputCheck(std::uint32_t seconds) {
  if (inputCheckTask_ || hotkeyState_.which() != Case::idle || finalizingSession_ || !conversePredecessors_.empty() ||
      setup_.microphoneStatus() != CaptureAuthorizationStatus::authorized) {
    emit(TamselResidentCoordinatorEvent::InputCheck{Phase::failed});
    return;
  }
  inputCheckTask_ = platform::async::spawn(setup_.main.executor(), [weak = weak_from_this(), seconds]() -> Async<void> {
    auto self = weak.lock();
    if (!self) co_return;
    auto running = self->runInputCheckTask(seconds);
    co_await running;
  });
}

Async<void> ResidentDictationCoordinator::runInputCheckTask(std::uint32_t seconds) {
  Weak weak = weak_from_this();
  auto end = [weak](Phase phase) {
    if (auto self = weak.lock()) {
      self->emit(TamselResidentCoordinatorEvent::InputCheck{phase});
      if (self->inputCheckTask_) self->retire(*std::exchange(self->inputCheckTask_, std::nullopt));
      self->applyWarmPolicy(std::nullopt);
    }
  };
  auto audio = setup_.audioEngine;
  if (audio->state() != capture::AudioEngine::State::warm && !audio->warmUpForCapture()) {
    end(Phase::failed);
    co_return;
  }
  const platform::Uuid id = platform::Uuid::random();
  auto pipeline = std::make_shared<capture::SamplePipeline>();
  audio->startCapture(id, pipeline);  // the pre-roll first, then live audio
  emit(TamselResidentCoordinatorEvent::InputCheck{Phase::recording});
  platform::Clock* clock = &setup_.clock;
  platform::AudioOutput* output = setup_.playbackOutput;
  {
    auto sleeping = platform::async::sleep(std::chrono::seconds(seconds), *clock);
    (void)co_await sleeping;  // a cancelled wait only ends the recording early
  }
  audio->stopCapture(id);
  std::vector<float> samples;
  for (const auto& batch : pipeline->drain()) samples.insert(samples.end(), batch.samples().begin(), batch.samples().end());
  if (auto self = weak.lock()) self->emit(TamselResidentCoordinatorEvent::InputCheck{Phase::playing});
  auto playing = playBack(output, std::move(samples));
  const bool heard = co_await playing;
  end(heard ? Phase::finished : Phase::failed);
}

void ResidentDictationCoordinator::playBackSetupDictation(const SessionRef& session) {
  auto samples = session->heardAudio()->get();
  if (samples.empty()) return;
  emit(TamselResidentCoordinatorEvent::InputCheck{Phase::playing});
  platform::async::spawn(setup_.main.executor(), [weak = weak_from_this(), output = setup_.playbackOutput,
                                                  samples = std::move(samples)]() mutable -> Async<void> {
    auto playing = playBack(output, std::move(samples));
    const bool heard = co_await playing;
    if (auto self = weak.lock()) self->emit(TamselResidentCoordinatorEvent::InputCheck{heard ? Phase::finished : Phase::failed});
  });
}

Async<bool> ResidentDictationCoordinator::playBack(platform::AudioOutput* output, std::vector<float> samples) {
  // One buffer holds the whole recording: its length must fit a 32-bit frame count.
  if (!output || samples.empty() || samples.size() > std::numeric_limits<std::uint32_t>::max()) co_return false;
  const platform::AudioData sound{platform::AudioFormat{16000, 1}, std::move(samples)};
  std::unique_ptr<platform::PlaybackStream> stream;
  const bool heard = co_await platform::async::withCheckedContinuation<bool>([&](platform::async::CheckedContinuation<bool> done) {
    auto shared = std::make_shared<platform::async::CheckedContinuation<bool>>(std::move(done));
    auto played = platform::play(*output, sound, "Input check", [shared](bool heard) { shared->resume(heard); });
    if (played) {
      stream = std::move(*played);
    } else {
      shared->resume(false);
    }
  });
  if (stream) stream->stop();
  co_return heard;
}

}  // namespace tamsel::app::coordination
