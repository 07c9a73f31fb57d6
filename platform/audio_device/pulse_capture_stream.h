#pragma once
// A PulseAudio record stream of one source at its own rate and channel count (32-bit float, no
// remapping or remixing by the server, never moved to another source), read on the loop's thread.
// The server's read callback is the render callback: one delivery per fragment the server hands
// over, about 10 ms each.
#include <memory>
#include <string>

#include "platform/audio_device/audio_capture_stream.h"
#include "platform/audio_device/capture_block_delivery.h"
#include "platform/audio_device/pulse_connection.h"

struct pa_stream;

namespace tamsel::platform {

class PulseCaptureStream final : public AudioCaptureStream {
 public:
  PulseCaptureStream(std::shared_ptr<PulseConnection> connection, std::string uid, AudioFormat sourceFormat,
                     CaptureOptions options, CaptureCallbacks callbacks);
  ~PulseCaptureStream() override;

  AudioFormat format() const override { return {sourceFormat_.sampleRate, delivery_.deliveredChannels()}; }
  std::expected<void, AudioError> start() override;
  void stop() override;
  std::uint64_t overruns() const override { return delivery_.overruns(); }

 private:
  static void readable(pa_stream* stream, std::size_t bytes, void* self);
  static void stateChanged(pa_stream* stream, void* self);
  void release();  // loop locked

  std::shared_ptr<PulseConnection> connection_;
  std::string uid_;
  AudioFormat sourceFormat_;
  CaptureCallbacks callbacks_;
  CaptureBlockDelivery delivery_;
  pa_stream* stream_ = nullptr;  // loop locked
  bool running_ = false;         // loop locked: set once ready; an end after it is reported
};

}  // namespace tamsel::platform
