#pragma once
// Sound output: playback streams on the default output, for sound cues, echo monitoring (captured
// blocks played live) and playing back one recording until it has been heard; media streams for a
// playing title (its played position, pause, flush, its own volume and mute, any channel layout);
// and a notice when the default output changes.
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/audio_device/audio_error.h"
#include "platform/audio_file/audio_file.h"

namespace tamsel::platform {

class PlaybackStream {
 public:
  virtual ~PlaybackStream() = default;  // stops first

  virtual AudioFormat format() const = 0;
  // Queues interleaved frames behind what is queued; returns at once, never waiting on the device.
  virtual std::expected<void, AudioError> write(std::span<const float> interleaved) = 0;
  // `done(true)` once everything written so far has been played out by the output (heard, not
  // merely taken by the server), `done(false)` when the stream stops or fails first. On the
  // output's own thread; once per call.
  virtual void drain(std::function<void(bool heard)> done) = 0;
  // Drops what is queued and ends the stream. Never call it from `done`.
  virtual void stop() = 0;
};

// A title's sound: starts paused; what is written plays while it is not paused.
class MediaStream : public PlaybackStream {
 public:
  // Frames played out so far since the stream was opened (flushed frames never count).
  virtual std::int64_t playedFrames() const = 0;
  // Holds or resumes playing; what is written stays queued while paused.
  virtual void setPaused(bool paused) = 0;
  // Drops what was written and is not yet played.
  virtual void flush() = 0;
  // This stream's own loudness, 0…1 of its amplitude, and its mute.
  virtual void setVolume(float volume) = 0;
  virtual void setMuted(bool muted) = 0;
};

// The default output device as statistics show it: its name, nominal rate and output latency.
struct OutputDevice {
  std::string name;
  std::optional<double> sampleRate{};  // hertz; none when unreadable or not positive
  std::optional<double> latency{};     // seconds; none when unreadable
  bool operator==(const OutputDevice&) const = default;
};

class AudioOutput {
 public:
  virtual ~AudioOutput() = default;
  // A stream on the default output; `name` is what the sound server shows ("Sound cue", "Echo").
  virtual std::expected<std::unique_ptr<PlaybackStream>, AudioError> openStream(AudioFormat format, const std::string& name) = 0;
  // A media stream whose channels are placed by PulseAudio's position names ("front-left", "lfe",
  // "aux0", "mono"), one per channel; an empty map takes the server's default order. An output that
  // plays no media refuses.
  virtual std::expected<std::unique_ptr<MediaStream>, AudioError> openMediaStream(AudioFormat format, const std::string& name,
                                                                                 const std::vector<std::string>& channelMap);
  // `changed` runs on the output's own thread whenever the default output changes, while the
  // returned token lives. An output without such notices returns none and never calls.
  using Watch = std::shared_ptr<void>;
  virtual Watch onDefaultOutputChanged(std::function<void()> changed);
  // The default output device; none when there is none or it cannot be read (an output without
  // devices, such as the null one, has none).
  virtual std::optional<OutputDevice> defaultDevice() { return std::nullopt; }
};

// Plays a whole buffer (a cue file's samples, a recording) on a stream of its own and calls
// `done(heard)` when it has been played out or was stopped. Dropping the stream stops it.
std::expected<std::unique_ptr<PlaybackStream>, AudioError> play(AudioOutput& output, const AudioData& sound,
                                                                const std::string& name, std::function<void(bool heard)> done);

}  // namespace tamsel::platform
