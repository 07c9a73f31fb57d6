// The channel layout of the audio output's PCM in the renderers' two forms.
#include <cstring>

#include "player/playback/audio_output.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
}

namespace tamsel::player {

namespace {

constexpr std::uint32_t monoTag = (100u << 16) | 1u;
constexpr std::uint32_t unknownLabel = 0xFFFFFFFFu;

bool hasSide(const AVChannelLayout& layout) {
  return av_channel_layout_index_from_channel(&layout, AV_CHAN_SIDE_LEFT) >= 0;
}

std::uint32_t coreAudioLabel(AVChannel channel, bool side) {
  switch (channel) {
    case AV_CHAN_FRONT_LEFT: return 1;
    case AV_CHAN_FRONT_RIGHT: return 2;
    case AV_CHAN_FRONT_CENTER: return 3;
    case AV_CHAN_LOW_FREQUENCY: return 4;
    case AV_CHAN_BACK_LEFT: return side ? 33 : 5;
    case AV_CHAN_BACK_RIGHT: return side ? 34 : 6;
    case AV_CHAN_FRONT_LEFT_OF_CENTER: return 7;
    case AV_CHAN_FRONT_RIGHT_OF_CENTER: return 8;
    case AV_CHAN_BACK_CENTER: return 9;
    case AV_CHAN_SIDE_LEFT: return 5;
    case AV_CHAN_SIDE_RIGHT: return 6;
    case AV_CHAN_TOP_CENTER: return 12;
    case AV_CHAN_TOP_FRONT_LEFT: return 13;
    case AV_CHAN_TOP_FRONT_CENTER: return 14;
    case AV_CHAN_TOP_FRONT_RIGHT: return 15;
    case AV_CHAN_TOP_BACK_LEFT: return 16;
    case AV_CHAN_TOP_BACK_CENTER: return 17;
    case AV_CHAN_TOP_BACK_RIGHT: return 18;
    case AV_CHAN_LOW_FREQUENCY_2: return 37;
    default: return unknownLabel;
  }
}

// PulseAudio has no second LFE nor a name for unknown channels: those become aux positions,
// numbered in order of appearance.
const char* pulsePosition(AVChannel channel) {
  switch (channel) {
    case AV_CHAN_FRONT_LEFT: return "front-left";
    case AV_CHAN_FRONT_RIGHT: return "front-right";
    case AV_CHAN_FRONT_CENTER: return "front-center";
    case AV_CHAN_LOW_FREQUENCY: return "lfe";
    case AV_CHAN_BACK_LEFT: return "rear-left";
    case AV_CHAN_BACK_RIGHT: return "rear-right";
    case AV_CHAN_FRONT_LEFT_OF_CENTER: return "front-left-of-center";
    case AV_CHAN_FRONT_RIGHT_OF_CENTER: return "front-right-of-center";
    case AV_CHAN_BACK_CENTER: return "rear-center";
    case AV_CHAN_SIDE_LEFT: return "side-left";
    case AV_CHAN_SIDE_RIGHT: return "side-right";
    case AV_CHAN_TOP_CENTER: return "top-center";
    case AV_CHAN_TOP_FRONT_LEFT: return "top-front-left";
    case AV_CHAN_TOP_FRONT_CENTER: return "top-front-center";
    case AV_CHAN_TOP_FRONT_RIGHT: return "top-front-right";
    case AV_CHAN_TOP_BACK_LEFT: return "top-rear-left";
    case AV_CHAN_TOP_BACK_CENTER: return "top-rear-center";
    case AV_CHAN_TOP_BACK_RIGHT: return "top-rear-right";
    default: return nullptr;
  }
}

void put(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t value) {
  std::memcpy(bytes.data() + at, &value, sizeof value);  // the record is in host order
}

}  // namespace

std::vector<std::uint8_t> AudioOutput::coreAudioLayout(const AVChannelLayout& layout) {
  const int n = std::max(layout.nb_channels, 0);
  std::vector<std::uint8_t> bytes(n == 0 ? 32 : 12 + 20 * static_cast<std::size_t>(n), 0);
  if (n == 1) put(bytes, 0, monoTag);
  if (n < 2) return bytes;
  put(bytes, 8, static_cast<std::uint32_t>(n));  // tag 0: use the channel descriptions
  const bool side = hasSide(layout);
  for (int i = 0; i < n; ++i)
    put(bytes, 12 + 20 * static_cast<std::size_t>(i), coreAudioLabel(av_channel_layout_channel_from_index(&layout, i), side));
  return bytes;
}

std::vector<std::string> AudioOutput::pulseChannelMap(const AVChannelLayout& layout) {
  if (layout.nb_channels == 1) return {"mono"};
  std::vector<std::string> positions;
  int aux = 0;
  for (int i = 0; i < layout.nb_channels; ++i) {
    const char* name = pulsePosition(av_channel_layout_channel_from_index(&layout, i));
    positions.push_back(name ? name : "aux" + std::to_string(aux++));
  }
  return positions;
}

std::string AudioOutput::formatKey(const AVFrame& frame, const AVChannelLayout& layout) {
  char described[128] = {};
  av_channel_layout_describe(&layout, described, sizeof described);
  return std::to_string(frame.sample_rate) + " " + std::to_string(frame.format) + " " + described;
}

}  // namespace tamsel::player
