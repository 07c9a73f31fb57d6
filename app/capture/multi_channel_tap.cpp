#include "app/capture/multi_channel_tap.h"

#include <algorithm>
#include <cmath>

namespace tamsel::app::capture {

void ChannelLevels::update(std::span<const float> rms) {
  ++buffers;
  for (float value : rms) loudest = std::max(loudest, value);
  if (held.size() != rms.size()) held.assign(rms.size(), -90.0f);
  for (std::size_t i = 0; i < rms.size(); ++i) {
    const float db = 20.0f * std::log10(std::max(rms[i], 0.00001f));
    held[i] = std::max(db, held[i] - 1.5f);
  }
}

void ChannelLevels::reset() {
  held.clear();
  loudest = 0;
  buffers = 0;
}

std::expected<std::unique_ptr<MultiChannelTap>, AudioEngineError> MultiChannelTap::open(
    const DeviceCatalog& catalog, const DeviceCatalog::Entry& device, std::shared_ptr<ChannelLevels> levels) {
  std::unique_ptr<MultiChannelTap> tap(new MultiChannelTap(std::move(levels)));
  auto* self = tap.get();
  const platform::CaptureCallbacks callbacks{[self](const platform::AudioBlock& block) { self->render(block); },
                                             [](std::optional<platform::AudioError>) {}};
  auto stream = catalog.devices().openCapture(device.info.uid, {}, callbacks);
  if (!stream) return std::unexpected(AudioEngineError::fromLayer(stream.error()));
  const auto format = (*stream)->format();
  if (format.channels < 1 || !(format.sampleRate > 0)) return std::unexpected(AudioEngineError::noMicrophone());
  tap->channels_ = format.channels;
  tap->rms_.assign(static_cast<std::size_t>(format.channels), 0.0f);
  tap->unit_ = std::move(*stream);
  if (auto started = tap->unit_->start(); !started) return std::unexpected(AudioEngineError::fromLayer(started.error()));
  return tap;
}

MultiChannelTap::~MultiChannelTap() { close(); }

void MultiChannelTap::close() {
  if (!unit_) return;
  unit_->stop();
  unit_.reset();
}

void MultiChannelTap::render(const platform::AudioBlock& block) {
  const std::size_t frames = block.frames;
  if (frames > capacity) return;
  const std::size_t delivered = std::min(block.channels.size(), rms_.size());
  std::fill(rms_.begin(), rms_.end(), 0.0f);
  for (std::size_t c = 0; c < delivered && frames > 0; ++c) {
    float squares = 0;
    for (float sample : block.channel(c)) squares += sample * sample;
    rms_[c] = std::sqrt(squares / static_cast<float>(frames));
  }
  std::lock_guard lock(levels_->lock);
  levels_->update(rms_);
}

}  // namespace tamsel::app::capture
