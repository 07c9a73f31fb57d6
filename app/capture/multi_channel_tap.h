#pragma once
// Every input channel of one device measured at once, apart from the capture engine: a capture
// stream of its own on the device with all its channels, one RMS value per channel and block into
// a shared `ChannelLevels`. The input chooser's channel meter and the silent-input check use it.
//
// Threads: the stream's render thread writes the record under `ChannelLevels::lock`; readers take
// the same lock. close() (also run by the destructor) stops the stream: no render call follows it;
// never call it from the render thread.
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "app/capture/audio_engine_error.h"
#include "app/capture/device_catalog.h"

namespace tamsel::app::capture {

class ChannelLevels {
 public:
  std::mutex lock;
  std::vector<float> held;    // dB per channel as displayed: rises at once, falls 1.5 dB per block, floor -100
  float loudest = 0;          // the largest per-channel RMS since the last reset (linear)
  std::int64_t buffers = 0;   // blocks recorded since the last reset

  // One block's RMS per channel; `lock` held.
  void update(std::span<const float> rms);
  // Back to empty; `lock` held.
  void reset();
};

class MultiChannelTap {
 public:
  static constexpr std::size_t capacity = 8192;  // frames per block at most; longer blocks are skipped

  // Opens and starts the device's stream with all its channels. Errors: the layer's failing step
  // (osStatus -1), or noMicrophone for a stream without channels or rate. Nothing stays open on error.
  static std::expected<std::unique_ptr<MultiChannelTap>, AudioEngineError> open(const DeviceCatalog& catalog,
                                                                                const DeviceCatalog::Entry& device,
                                                                                std::shared_ptr<ChannelLevels> levels);
  ~MultiChannelTap();
  MultiChannelTap(const MultiChannelTap&) = delete;
  MultiChannelTap& operator=(const MultiChannelTap&) = delete;

  // Stops and releases the stream; harmless twice.
  void close();
  int channels() const { return channels_; }

 private:
  explicit MultiChannelTap(std::shared_ptr<ChannelLevels> levels) : levels_(std::move(levels)) {}
  void render(const platform::AudioBlock& block);

  std::shared_ptr<ChannelLevels> levels_;
  std::unique_ptr<platform::AudioCaptureStream> unit_;
  int channels_ = 0;
  std::vector<float> rms_;  // one per channel, reused by every block
};

}  // namespace tamsel::app::capture
