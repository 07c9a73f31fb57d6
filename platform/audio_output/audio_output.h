#pragma once
// Sound output: playback streams on the default output, for sound cues, echo monitoring (captured
// blocks played live) and playing back one recording until it has been heard.
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>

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

class AudioOutput {
 public:
  virtual ~AudioOutput() = default;
  // A stream on the default output; `name` is what the sound server shows ("Sound cue", "Echo").
  virtual std::expected<std::unique_ptr<PlaybackStream>, AudioError> openStream(AudioFormat format, const std::string& name) = 0;
};

// Plays a whole buffer (a cue file's samples, a recording) on a stream of its own and calls
// `done(heard)` when it has been played out or was stopped. Dropping the stream stops it.
std::expected<std::unique_ptr<PlaybackStream>, AudioError> play(AudioOutput& output, const AudioData& sound,
                                                                const std::string& name, std::function<void(bool heard)> done);

}  // namespace tamsel::platform
