#include "platform/audio_device/capture_block_delivery.h"

#include "platform/base/check.h"

namespace tamsel::platform {

CaptureBlockDelivery::CaptureBlockDelivery(int sourceChannels, double sampleRate, CaptureOptions options,
                                           std::function<void(const AudioBlock&)> onBlock, Clock& clock)
    : sourceChannels_(sourceChannels),
      sampleRate_(sampleRate),
      firstChannel_(options.channel ? *options.channel - 1 : 0),
      onBlock_(std::move(onBlock)),
      clock_(clock) {
  TAMSEL_CHECK(sourceChannels >= 1, "CaptureBlockDelivery: no channels");
  TAMSEL_CHECK(!options.channel || (*options.channel >= 1 && *options.channel <= sourceChannels),
               "CaptureBlockDelivery: channel outside the device");
  buffers_.resize(options.channel ? 1 : static_cast<std::size_t>(sourceChannels));
  for (auto& buffer : buffers_) buffer.reserve(8192);
  pointers_.resize(buffers_.size());
}

void CaptureBlockDelivery::deliver(const float* interleaved, std::size_t frames) {
  const auto stride = static_cast<std::size_t>(sourceChannels_);
  for (std::size_t c = 0; c < buffers_.size(); ++c) {
    auto& buffer = buffers_[c];
    if (buffer.size() < frames) buffer.resize(frames);
    const float* in = interleaved + static_cast<std::size_t>(firstChannel_) + c;
    float* out = buffer.data();
    for (std::size_t i = 0; i < frames; ++i) out[i] = in[i * stride];
    pointers_[c] = buffer.data();
  }
  const auto started = clock_.now();
  if (onBlock_) onBlock_(AudioBlock{pointers_, frames});
  const auto took = clock_.now() - started;
  if (static_cast<double>(took.count()) > static_cast<double>(frames) / sampleRate_ * 1e9) countOverrun();
}

}  // namespace tamsel::platform
