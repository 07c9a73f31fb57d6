#include "platform/audio_output/audio_output.h"

namespace tamsel::platform {

std::expected<std::unique_ptr<MediaStream>, AudioError> AudioOutput::openMediaStream(AudioFormat, const std::string& name,
                                                                                    const std::vector<std::string>&) {
  return std::unexpected(AudioError{"play " + name, "this output plays no media"});
}

AudioOutput::Watch AudioOutput::onDefaultOutputChanged(std::function<void()>) { return nullptr; }

std::expected<std::unique_ptr<PlaybackStream>, AudioError> play(AudioOutput& output, const AudioData& sound,
                                                                const std::string& name, std::function<void(bool heard)> done) {
  auto stream = output.openStream(sound.format, name);
  if (!stream) return stream;
  if (auto wrote = (*stream)->write(sound.samples); !wrote) return std::unexpected(wrote.error());
  (*stream)->drain(std::move(done));
  return stream;
}

}  // namespace tamsel::platform
