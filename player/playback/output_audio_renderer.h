#pragma once
// The audio renderer: PCM buffers played through a media stream of platform/audio_output (opened
// for each new rate, channel count or channel map, with the PulseAudio channel map of the buffers),
// its played position mastering the synchroniser's time. Every few milliseconds of the clock it
// follows the synchroniser (playing while that runs, paused while it holds or is at rate 0) and
// asks the feed for more while less than half a second waits unplayed. A changed default output
// is posted as an event, after which the engine re-seeks.
//
// At another rate the sound goes through the time-pitch (TimeStretch): on a change of rate what
// waits unplayed is dropped and made again at the new speed from the time heard, from the buffers
// the renderer keeps until they have played.
//
// Threads: any; the renderer's state is under its lock, which is taken after the synchroniser's
// (its time source) and never held while calling the synchroniser, the feed or the events.
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/audio_output/audio_output.h"
#include "platform/os/clock.h"
#include "platform/os/logger.h"
#include "player/playback/media_data_request.h"
#include "player/playback/renderers.h"
#include "player/playback/time_stretch.h"

namespace tamsel::player {

class OutputAudioRenderer final : public AudioRenderer, public std::enable_shared_from_this<OutputAudioRenderer> {
 public:
  static constexpr double queuedSeconds = 0.5;  // unplayed audio the renderer holds before it asks no more
  static constexpr double checkInterval = 0.01;

  // `output` outlives the renderer.
  static std::shared_ptr<OutputAudioRenderer> make(platform::AudioOutput& output,
                                                   std::shared_ptr<platform::RenderSynchronizer> synchronizer,
                                                   platform::Clock& clock);
  ~OutputAudioRenderer() override;

  bool isReadyForMoreMediaData() const override;
  void enqueue(Sample sample) override;
  void requestMediaDataWhenReady(const platform::SerialQueue& queue, std::function<void()> wanted) override;
  void stopRequestingMediaData() override;
  void flush() override;
  float volume() const override;
  void setVolume(float volume) override;
  bool isMuted() const override;
  void setMuted(bool muted) override;
  void setTimePitch(TimePitch pitch) override;
  void setEvents(RendererEvents events) override;

  // Follows the synchroniser and asks for more; the clock's wakes call it, tests may too.
  void follow();
  // Seconds of media played out; none before a buffer has been given since the last flush, and
  // once everything written has played (the synchroniser's clock then carries the time on).
  std::optional<double> playedTime() const;

 private:
  OutputAudioRenderer(platform::AudioOutput& output, std::shared_ptr<platform::RenderSynchronizer> synchronizer,
                      platform::Clock& clock);
  void schedule();
  bool readyLocked() const;
  std::optional<double> playedTimeLocked() const;
  // The time heard once the output has played `played` frames.
  std::optional<double> timeAtLocked(std::int64_t played) const;
  // Writes a buffer, from `from` seconds on, at the current speed.
  void writeLocked(const PCMBuffer& buffer, double from);
  // The stream goes on at `rate` from the time heard.
  void retempoLocked(float rate);
  std::function<void()> wantedLocked();
  void outputChanged();

  platform::AudioOutput& output_;
  std::shared_ptr<platform::RenderSynchronizer> synchronizer_;
  platform::Clock& clock_;
  platform::Logger log_{"org.tamsel.player", "audio"};
  platform::AudioOutput::Watch watch_;
  mutable std::mutex lock_;
  std::unique_ptr<platform::MediaStream> stream_;
  std::shared_ptr<const AudioFormatDescription> format_;
  std::optional<double> basePTS_;   // media time of the first frame written since the flush
  std::int64_t baseFrames_ = 0;     // the stream's played frames at that point
  std::int64_t written_ = 0;        // frames written to the stream since it opened
  float tempo_ = 1;                 // the speed of what is written since the base
  std::unique_ptr<TimeStretch> stretch_;  // none at speed 1
  std::deque<PCMBuffer> kept_;      // written and not yet played out, to make again at a new speed
  bool playing_ = false;
  float volume_ = 1;
  bool muted_ = false;
  TimePitch pitch_ = TimePitch::spectral;
  MediaDataRequest request_;
  std::mutex eventsLock_;
  RendererEvents events_;
};

}  // namespace tamsel::player
