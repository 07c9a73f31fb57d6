#pragma once
// ClipPlayer: the one player of take files, on the main actor. It plays a file (or a part of it, in
// seconds) on the audio output and keeps `progress`, the played fraction of the whole file, fresh with
// a 16 ms ticker on its clock; the position is the clock's time since the start, as the output plays
// in real time. A later play replaces what plays; when playback ends, `url` and `progress` clear.
#include <filesystem>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>

#include "platform/base/listeners.h"
#include "platform/async/executor.h"
#include "platform/async/task.h"
#include "platform/audio_output/audio_output.h"
#include "platform/os/clock.h"

namespace tamsel::app::vocabulary {

class ClipPlayer : public std::enable_shared_from_this<ClipPlayer> {
 public:
  struct Environment {
    platform::AudioOutput& output;
    platform::Clock& clock;
    platform::async::Executor main;  // where the ticker runs and observers are told
  };
  using Range = std::pair<double, double>;  // seconds; a negative start plays from 0

  static std::shared_ptr<ClipPlayer> make(Environment environment);

  // Stops what plays, then plays `url` (or its `range`); a file that cannot be read or played is ignored.
  void play(const std::filesystem::path& url, std::optional<Range> range = std::nullopt);
  void stop();
  // `progress()` while `url` is the file playing; none otherwise.
  std::optional<double> progress(const std::optional<std::filesystem::path>& url) const;
  const std::optional<std::filesystem::path>& url() const { return url_; }
  double progress() const { return progress_; }
  // Listeners are told, in the order of their tokens, whenever `url` or `progress` takes a new value
  // (each waveform of a take listens while it exists).
  std::uint64_t addListener(std::function<void()> listener) { return listeners_.add(std::move(listener)); }
  void removeListener(std::uint64_t token) { listeners_.remove(token); }

 private:
  explicit ClipPlayer(Environment environment) : environment_(std::move(environment)) {}
  struct Playback {
    std::unique_ptr<platform::PlaybackStream> stream;
    platform::Clock::Instant startedAt;
    double start = 0;     // seconds into the file
    double duration = 0;  // of the whole file
    double current(platform::Clock& clock) const;
  };
  void startTicker(std::optional<double> upper);
  void set(std::optional<std::filesystem::path> url, double progress);

  Environment environment_;
  std::optional<Playback> playback_;
  std::optional<platform::async::Task<void>> ticker_;
  std::uint64_t tickerGeneration_ = 0;  // of the ticker held in `ticker_`
  std::optional<std::filesystem::path> url_;
  double progress_ = 0;
  platform::Listeners<> listeners_;
};

}  // namespace tamsel::app::vocabulary
