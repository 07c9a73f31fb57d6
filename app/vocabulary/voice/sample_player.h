#pragma once
// SamplePlayer: plays one in-memory recording (mono float samples) once on the audio output, for
// the read-backs of enrolment and the corrections page. `isPlaying` is true from a successful start
// until the playback's own time (its duration plus 0.1 s, on the injected clock) has run out, or
// until stop() or the next play(); the output's own end is not used. Each playback has a stream of
// its own, dropped before the next one starts. Failures are dropped: the player stays idle.
// Main thread only: the end wait runs on `main`.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>

#include "platform/base/listeners.h"
#include "platform/async/executor.h"
#include "platform/async/task.h"
#include "platform/audio_output/audio_output.h"
#include "platform/os/clock.h"

namespace tamsel::app::vocabulary {

class SamplePlayer {
 public:
  struct Environment {
    platform::AudioOutput& output;
    platform::Clock& clock;  // the end-of-playback wait
    platform::async::Executor main;
  };
  static constexpr auto tail = std::chrono::milliseconds(100);  // waited beyond the samples' duration

  explicit SamplePlayer(Environment environment) : environment_(std::move(environment)) {}
  ~SamplePlayer() {
    *alive_ = false;
    listeners_.clear();
    stop();
  }
  SamplePlayer(const SamplePlayer&) = delete;
  SamplePlayer& operator=(const SamplePlayer&) = delete;

  // Replaces what plays with `samples` at `sampleRate`; an empty list (or a stream that cannot be
  // opened) only stops.
  void play(std::span<const float> samples, double sampleRate);
  void stop();
  bool isPlaying() const { return isPlaying_; }

  // Told whenever `isPlaying` changes, in the order of their tokens.
  std::uint64_t addListener(std::function<void()> listener) { return listeners_.add(std::move(listener)); }
  void removeListener(std::uint64_t token) { listeners_.remove(token); }

 private:
  void finish();
  void setPlaying(bool playing);

  Environment environment_;
  bool isPlaying_ = false;
  std::unique_ptr<platform::PlaybackStream> stream_;
  std::optional<platform::async::Task<void>> endTask_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  platform::Listeners<> listeners_;
};

}  // namespace tamsel::app::vocabulary
