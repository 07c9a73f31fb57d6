#include "player/playback/pcm_buffer_coalescer.h"

#include <algorithm>
#include <utility>

namespace tamsel::player {

bool PCMBufferCoalescer::continues(int channels, std::int32_t rate, const AudioFormatDescription* format,
                                   const std::string& key, const std::optional<MediaTime>& pts) const {
  const PCMBuffer& pending = *pending_;
  if (pending.key != key || pending.channels != channels || pending.rate != rate || !pts || !pending.pts) return false;
  const bool sameFormat = pending.format == nullptr || format == nullptr ? pending.format.get() == format
                                                                          : *pending.format == *format;
  if (!sameFormat) return false;
  const auto end = pending.pts->plus(pending.frames, rate);
  return end && *end == *pts;
}

void PCMBufferCoalescer::emit(std::vector<PCMBuffer>& emitted) {
  emitted.push_back(std::move(*pending_));
  pending_.reset();
}

std::vector<PCMBuffer> PCMBufferCoalescer::append(std::span<const float> interleaved, int channels, std::int32_t rate,
                                                  const std::shared_ptr<const AudioFormatDescription>& format,
                                                  const std::string& key, std::optional<MediaTime> pts) {
  std::vector<PCMBuffer> emitted;
  if (channels < 1 || rate < 1) return emitted;
  if (pending_ && !continues(channels, rate, format.get(), key, pts)) emit(emitted);
  const int frames = static_cast<int>(interleaved.size() / static_cast<std::size_t>(channels));
  for (int offset = 0; offset < frames;) {
    if (!pending_) {
      pending_ = PCMBuffer{.channels = channels, .rate = rate, .format = format, .key = key,
                           .pts = pts ? pts->plus(offset, rate) : std::nullopt};
      pending_->data.reserve(static_cast<std::size_t>(bufferFrames) * channels);
    }
    const int moved = std::min(frames - offset, bufferFrames - pending_->frames);
    const auto from = interleaved.subspan(static_cast<std::size_t>(offset) * channels,
                                          static_cast<std::size_t>(moved) * channels);
    pending_->data.insert(pending_->data.end(), from.begin(), from.end());
    pending_->frames += moved;
    offset += moved;
    if (pending_->frames == bufferFrames) emit(emitted);
  }
  if (!pts && pending_) emit(emitted);
  return emitted;
}

std::optional<PCMBuffer> PCMBufferCoalescer::take() { return std::exchange(pending_, {}); }

}  // namespace tamsel::player
