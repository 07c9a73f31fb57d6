#pragma once
// Output through PulseAudio: one playback stream per cue or echo channel on the default sink,
// 32-bit float at the caller's rate and channel count. Samples wait in the stream's own queue and
// go to the server as it asks for them, so a long recording is never pushed at once.
//
// Threads: all stream state is touched with the connection's lock held; the server's callbacks
// (and with them `drain`'s `done`) run on the connection's loop thread.
#include <memory>

#include "platform/audio_device/pulse_connection.h"
#include "platform/audio_output/audio_output.h"
#include "platform/audio_output/output_volume.h"

namespace tamsel::platform {

class PulseAudioOutput final : public AudioOutput {
 public:
  explicit PulseAudioOutput(std::shared_ptr<PulseConnection> connection) : connection_(std::move(connection)) {}
  std::expected<std::unique_ptr<PlaybackStream>, AudioError> openStream(AudioFormat format, const std::string& name) override;
  std::expected<std::unique_ptr<MediaStream>, AudioError> openMediaStream(AudioFormat format, const std::string& name,
                                                                         const std::vector<std::string>& channelMap) override;
  // On a connection of its own to the same server; none when it cannot connect.
  Watch onDefaultOutputChanged(std::function<void()> changed) override;
  // The default sink's description, rate and latency (its configured latency, as the server reports it).
  std::optional<OutputDevice> defaultDevice() override;

 private:
  std::shared_ptr<PulseConnection> connection_;
};

// The default sink's volume as a fraction of PA_VOLUME_NORM.
class PulseOutputVolume final : public OutputVolume {
 public:
  explicit PulseOutputVolume(std::shared_ptr<PulseConnection> connection) : connection_(std::move(connection)) {}
  std::expected<float, AudioError> volume() override;
  std::expected<void, AudioError> setVolume(float volume) override;

 private:
  std::shared_ptr<PulseConnection> connection_;
};

}  // namespace tamsel::platform
