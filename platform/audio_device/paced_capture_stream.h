#pragma once
// A capture stream fed from a sample source in real time on a platform::Clock: a render thread of
// its own hands over one 10 ms block each time the clock has passed that block's end (every block
// that is due, when it is behind), so a ManualClock run moves audio exactly as far as the clock.
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <thread>

#include "platform/audio_device/audio_capture_stream.h"
#include "platform/audio_device/capture_block_delivery.h"
#include "platform/os/clock.h"

namespace tamsel::platform {

// Where a paced stream's samples come from.
class SampleSource {
 public:
  virtual ~SampleSource() = default;
  virtual AudioFormat format() const = 0;
  // Fills `out` (interleaved, whole frames) and answers the frames written; fewer only at the end.
  virtual std::expected<std::size_t, AudioError> read(std::span<float> out) = 0;
};

// What a source that ran out is followed by.
enum class AtSourceEnd { silence, end };

// Frames per block at `rate`: 10 ms, as Pulse is asked to deliver.
std::size_t captureBlockFrames(double rate);

class PacedCaptureStream final : public AudioCaptureStream {
 public:
  PacedCaptureStream(std::unique_ptr<SampleSource> source, AtSourceEnd atEnd, Clock& clock, CaptureOptions options,
                     CaptureCallbacks callbacks);
  ~PacedCaptureStream() override;

  AudioFormat format() const override;
  std::expected<void, AudioError> start() override;
  void stop() override;
  std::uint64_t overruns() const override { return delivery_.overruns(); }

 private:
  struct Wake;  // shared with the clock's pending wakes, which may outlive the stream
  void render(Clock::Instant origin);

  std::unique_ptr<SampleSource> source_;
  AtSourceEnd atEnd_;
  Clock& clock_;
  CaptureCallbacks callbacks_;
  CaptureBlockDelivery delivery_;
  std::shared_ptr<Wake> wake_;
  std::thread thread_;
};

}  // namespace tamsel::platform
