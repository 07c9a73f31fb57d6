#include "platform/audio_device/paced_capture_stream.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "platform/base/check.h"

namespace tamsel::platform {

std::size_t captureBlockFrames(double rate) { return std::max<std::size_t>(1, static_cast<std::size_t>(std::lround(rate / 100))); }

struct PacedCaptureStream::Wake {
  std::mutex mutex;
  std::condition_variable changed;
  bool woken = false;
  bool stopping = false;
  void wake() {
    {
      std::lock_guard lock(mutex);
      woken = true;
    }
    changed.notify_all();
  }
};

PacedCaptureStream::PacedCaptureStream(std::unique_ptr<SampleSource> source, AtSourceEnd atEnd, Clock& clock,
                                       CaptureOptions options, CaptureCallbacks callbacks)
    : source_(std::move(source)),
      atEnd_(atEnd),
      clock_(clock),
      callbacks_(std::move(callbacks)),
      delivery_(source_->format().channels, source_->format().sampleRate, options, callbacks_.onBlock, clock) {}

PacedCaptureStream::~PacedCaptureStream() { stop(); }

AudioFormat PacedCaptureStream::format() const {
  return AudioFormat{source_->format().sampleRate, delivery_.deliveredChannels()};
}

std::expected<void, AudioError> PacedCaptureStream::start() {
  if (thread_.joinable()) return {};
  wake_ = std::make_shared<Wake>();
  // The time line starts here, on the caller's thread, so that a clock moved right after start()
  // counts in full.
  const auto origin = clock_.now();
  thread_ = std::thread([this, origin] { render(origin); });
  return {};
}

void PacedCaptureStream::stop() {
  if (!thread_.joinable()) return;
  TAMSEL_CHECK(std::this_thread::get_id() != thread_.get_id(), "AudioCaptureStream.stop from its own callback");
  {
    std::lock_guard lock(wake_->mutex);
    wake_->stopping = true;
  }
  wake_->changed.notify_all();
  thread_.join();
}

void PacedCaptureStream::render(Clock::Instant origin) {
  const AudioFormat format = source_->format();
  const std::size_t frames = captureBlockFrames(format.sampleRate);
  std::vector<float> block(frames * static_cast<std::size_t>(format.channels));
  // Block k ends (and is handed over) at origin + (k + 1) * frames / rate.
  auto blockEnd = [&](std::uint64_t k) {
    return origin + Clock::Duration(static_cast<std::int64_t>(std::llround(
                        static_cast<double>(k + 1) * static_cast<double>(frames) * 1e9 / format.sampleRate)));
  };
  bool sourceEnded = false;
  for (std::uint64_t k = 0;;) {
    const auto due = blockEnd(k);
    if (clock_.now() < due) {
      std::weak_ptr<Wake> weak = wake_;
      clock_.wakeAt(due, [weak] {
        if (auto wake = weak.lock()) wake->wake();
      });
      std::unique_lock lock(wake_->mutex);
      wake_->changed.wait(lock, [&] { return wake_->stopping || wake_->woken; });
      if (wake_->stopping) return;
      wake_->woken = false;
      continue;
    }
    {
      std::lock_guard lock(wake_->mutex);
      if (wake_->stopping) return;
    }
    std::size_t got = 0;
    if (!sourceEnded) {
      auto read = source_->read(block);
      if (!read) {
        if (callbacks_.onEnd) callbacks_.onEnd(read.error());
        return;
      }
      got = *read;
      sourceEnded = got < frames;
    }
    if (got == 0 && sourceEnded && atEnd_ == AtSourceEnd::end) {
      if (callbacks_.onEnd) callbacks_.onEnd(std::nullopt);
      return;
    }
    std::fill(block.begin() + static_cast<std::ptrdiff_t>(got * static_cast<std::size_t>(format.channels)), block.end(), 0.0f);
    // A short last block of a file played once keeps its own length.
    delivery_.deliver(block.data(), sourceEnded && atEnd_ == AtSourceEnd::end ? got : frames);
    ++k;
  }
}

}  // namespace tamsel::platform
