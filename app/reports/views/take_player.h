#pragma once
// TakePlayer: plays one report take's "audio.wav" at a time. toggle() stops what plays, else opens
// the file and plays it (a file that cannot be read plays the alert sound and changes nothing);
// stop() ends playback and forgets the stream. Playback ends when the output has played the take
// out and the player's clock has passed the take's duration (the null output of tests plays out at
// once, so the clock the test drives decides), the end arriving on the main queue. Views observe
// `changes()`, told the new `playing` value. Main thread.
#include <filesystem>
#include <functional>
#include <memory>

#include "platform/async/change_signal.h"
#include "platform/async/main_queue.h"
#include "platform/audio_output/audio_output.h"
#include "platform/os/clock.h"

namespace tamsel::app::reports_views {

class TakePlayer {
 public:
  struct Services {
    platform::AudioOutput& output;
    platform::MainQueue& main;
    platform::Clock& clock;
    // The system alert sound.
    std::function<void()> alert;
  };
  explicit TakePlayer(Services services);
  ~TakePlayer();
  TakePlayer(const TakePlayer&) = delete;
  TakePlayer& operator=(const TakePlayer&) = delete;

  void toggle(const std::filesystem::path& audio);
  void stop();
  bool playing() const { return playing_; }
  // Whether a stream is held (the playing one, or a finished one until the next toggle or stop).
  bool holdsStream() const { return stream_ != nullptr; }
  platform::ChangeSignal<bool>& changes() { return changes_; }

 private:
  struct Ends;
  void setPlaying(bool value);
  void ended(std::uint64_t generation);

  Services s_;
  bool playing_ = false;
  std::unique_ptr<platform::PlaybackStream> stream_;
  std::uint64_t generation_ = 0;
  // What the output's and the clock's callbacks reach; they hold it weakly.
  std::shared_ptr<TakePlayer*> self_;
  platform::ChangeSignal<bool> changes_;
};

}  // namespace tamsel::app::reports_views
