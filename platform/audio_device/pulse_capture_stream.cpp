#include "platform/audio_device/pulse_capture_stream.h"

#include <pulse/pulseaudio.h>

#include "platform/base/check.h"

namespace tamsel::platform {

PulseCaptureStream::PulseCaptureStream(std::shared_ptr<PulseConnection> connection, std::string uid,
                                       AudioFormat sourceFormat, CaptureOptions options, CaptureCallbacks callbacks)
    : connection_(std::move(connection)),
      uid_(std::move(uid)),
      sourceFormat_(sourceFormat),
      callbacks_(std::move(callbacks)),
      delivery_(sourceFormat.channels, sourceFormat.sampleRate, options, callbacks_.onBlock, connection_->clock()) {}

PulseCaptureStream::~PulseCaptureStream() { stop(); }

std::expected<void, AudioError> PulseCaptureStream::start() {
  const std::string step = "capture from " + uid_;
  PulseConnection::Lock lock(*connection_);
  if (stream_ != nullptr) return {};
  if (!connection_->alive()) return std::unexpected(AudioError{step, connection_->lastError()});
  pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, static_cast<std::uint32_t>(sourceFormat_.sampleRate),
                      static_cast<std::uint8_t>(sourceFormat_.channels)};
  pa_channel_map map;
  pa_channel_map_init_extend(&map, spec.channels, PA_CHANNEL_MAP_DEFAULT);
  stream_ = pa_stream_new(connection_->context(), "Tamsel capture", &spec, &map);
  if (stream_ == nullptr) return std::unexpected(AudioError{step, connection_->lastError()});
  pa_stream_set_state_callback(stream_, &PulseCaptureStream::stateChanged, this);
  pa_stream_set_read_callback(stream_, &PulseCaptureStream::readable, this);
  pa_stream_set_overflow_callback(
      stream_, [](pa_stream*, void* self) { static_cast<PulseCaptureStream*>(self)->delivery_.countOverrun(); }, this);
  pa_buffer_attr attributes{};
  attributes.maxlength = static_cast<std::uint32_t>(-1);
  attributes.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(10 * PA_USEC_PER_MSEC, &spec));
  const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE |
                                                    PA_STREAM_NO_REMAP_CHANNELS | PA_STREAM_NO_REMIX_CHANNELS);
  if (auto failed = connection_->waitUntilConnected(stream_, pa_stream_connect_record(stream_, uid_.c_str(), &attributes, flags))) {
    release();
    return std::unexpected(AudioError{step, *failed});
  }
  running_ = true;
  return {};
}

void PulseCaptureStream::stop() {
  TAMSEL_CHECK(!connection_->onLoopThread(), "AudioCaptureStream.stop from its own callback");
  PulseConnection::Lock lock(*connection_);
  release();
}

void PulseCaptureStream::release() {
  running_ = false;
  if (stream_ == nullptr) return;
  pa_stream_set_state_callback(stream_, nullptr, nullptr);
  pa_stream_set_read_callback(stream_, nullptr, nullptr);
  pa_stream_set_overflow_callback(stream_, nullptr, nullptr);
  if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream_))) pa_stream_disconnect(stream_);
  pa_stream_unref(stream_);
  stream_ = nullptr;
}

void PulseCaptureStream::readable(pa_stream* stream, std::size_t, void* self) {
  auto* capture = static_cast<PulseCaptureStream*>(self);
  const auto frameBytes = sizeof(float) * static_cast<std::size_t>(capture->sourceFormat_.channels);
  while (pa_stream_readable_size(stream) > 0) {
    const void* data = nullptr;
    std::size_t bytes = 0;
    if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0) return;
    // A hole (data lost before it reached us) is dropped, not filled.
    if (data != nullptr) capture->delivery_.deliver(static_cast<const float*>(data), bytes / frameBytes);
    pa_stream_drop(stream);
  }
}

void PulseCaptureStream::stateChanged(pa_stream* stream, void* self) {
  auto* capture = static_cast<PulseCaptureStream*>(self);
  capture->connection_->signal();
  const auto state = pa_stream_get_state(stream);
  if (PA_STREAM_IS_GOOD(state) || !capture->running_) return;
  // The source went away or the server did: said once, then nothing more from this stream.
  capture->running_ = false;
  const std::string detail = state == PA_STREAM_FAILED ? capture->connection_->lastError() : std::string("stream ended");
  if (capture->callbacks_.onEnd) capture->callbacks_.onEnd(AudioError{"capture from " + capture->uid_, detail});
}

}  // namespace tamsel::platform
