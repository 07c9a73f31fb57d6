#pragma once
// The audio output's regrouping of decoded PCM into buffers of 1024 frames, so the renderer gets
// one buffer per 1024 frames whatever frame size the codec decodes, while times stay continuous.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "player/playback/media_time.h"

namespace tamsel::player {

// How the PCM of a buffer is laid out for the renderer: packed 32-bit float at `rate`, `channels`
// per frame, with the channel layout in two forms: the CoreAudio `AudioChannelLayout` record and
// PulseAudio's channel map (position names as pa_channel_map_parse reads them).
struct AudioFormatDescription {
  std::int32_t rate = 0;
  int channels = 0;
  std::vector<std::uint8_t> coreAudioLayout{};
  std::vector<std::string> pulseChannelMap{};
  bool operator==(const AudioFormatDescription&) const = default;
};

struct PCMBuffer {
  std::vector<float> data{};  // interleaved, frames × channels
  int frames = 0;
  int channels = 0;
  std::int32_t rate = 0;
  std::shared_ptr<const AudioFormatDescription> format{};
  std::string key{};  // the decoder's format key the PCM was produced under
  std::optional<MediaTime> pts{};  // of the first frame
};

class PCMBufferCoalescer {
 public:
  static constexpr int bufferFrames = 1024;

  // Adds `interleaved` (a whole number of frames) starting at `pts`; returns the buffers completed,
  // in order. A pending buffer the new frames do not continue exactly is emitted first, short; with
  // no time the pending buffer is emitted at once.
  std::vector<PCMBuffer> append(std::span<const float> interleaved, int channels, std::int32_t rate,
                                const std::shared_ptr<const AudioFormatDescription>& format, const std::string& key,
                                std::optional<MediaTime> pts);
  // The partly filled buffer, taken out.
  std::optional<PCMBuffer> take();
  void drop() { pending_.reset(); }

 private:
  bool continues(int channels, std::int32_t rate, const AudioFormatDescription* format, const std::string& key,
                 const std::optional<MediaTime>& pts) const;
  void emit(std::vector<PCMBuffer>& emitted);
  std::optional<PCMBuffer> pending_;
};

}  // namespace tamsel::player
