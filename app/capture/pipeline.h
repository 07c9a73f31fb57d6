#pragma once
// Pipeline<Element>: a channel with any number of writers and one reader. Writers append without
// ever waiting (the audio render thread is one of them); the reader sleeps on `stream()`, a wake-up
// stream that keeps at most one undelivered wake-up, and drains everything that accumulated.
//
// Reader protocol:
//   while (co_await pipeline->stream().next()) handle(pipeline->drain());
//   handle(pipeline->drain());  // a send racing with finish() signals no wake-up of its own
//
// Locking: `mutex_` guards the buffer, the writer end and `finished`; it is held only for list and
// flag updates, never while signalling or finishing the wake-up stream. Callers may hold their own
// locks (the capture engine's) while calling send: the channel's lock is always taken last.
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <utility>
#include <variant>
#include <vector>

#include "platform/async/async_stream.h"

namespace tamsel::app::capture {

template <class Element>
class Pipeline {
 public:
  using WakeUps = platform::async::AsyncStream<std::monostate>;

  // Shared by every holder: make one with std::make_shared.
  Pipeline() : Pipeline(WakeUps::make(platform::async::Buffering::newest(1))) {}
  Pipeline(const Pipeline&) = delete;
  Pipeline& operator=(const Pipeline&) = delete;

  // Appends unless finished, then signals one wake-up (outside the lock). Never blocks on the reader.
  void send(Element element) {
    std::optional<WakeUps::Continuation> writer;
    {
      std::lock_guard lock(mutex_);
      if (finished_) return;
      buffer_.push_back(std::move(element));
      writer = continuation_;
    }
    if (writer) writer->yield(std::monostate{});
  }

  // Everything sent and not yet drained, in send order. Once finished, the first drain also ends the
  // wake-up stream. Only the reader calls it.
  std::vector<Element> drain() {
    std::vector<Element> taken;
    std::optional<WakeUps::Continuation> detached;
    {
      std::lock_guard lock(mutex_);
      taken.reserve(buffer_.size());
      for (auto& element : buffer_) taken.push_back(std::move(element));
      buffer_.clear();  // keeps its storage for the next sends
      if (finished_) detached = std::exchange(continuation_, std::nullopt);
    }
    if (detached) detached->finish();
    return taken;
  }

  // No more elements are accepted; those buffered stay for the reader. A second call does nothing.
  void finish() {
    std::optional<WakeUps::Continuation> detached;
    {
      std::lock_guard lock(mutex_);
      finished_ = true;
      detached = std::exchange(continuation_, std::nullopt);
    }
    if (detached) detached->finish();
  }

  bool finished() const {
    std::lock_guard lock(mutex_);
    return finished_;
  }

  // The reader end of the wake-ups, iterated by the one reader.
  WakeUps& stream() { return stream_; }

 private:
  explicit Pipeline(WakeUps::Pair pair) : stream_(std::move(pair.stream)), continuation_(std::move(pair.continuation)) {}

  mutable std::mutex mutex_;
  std::vector<Element> buffer_;
  WakeUps stream_;
  std::optional<WakeUps::Continuation> continuation_;  // present until finished
  bool finished_ = false;
};

// One block of 16 kHz mono samples, shared read-only: the capture engine converts a block once and
// sends the same array to every registered channel.
class SampleArray {
 public:
  SampleArray() = default;
  explicit SampleArray(std::vector<float> samples)
      : storage_(std::make_shared<const std::vector<float>>(std::move(samples))) {}
  std::span<const float> samples() const { return storage_ ? std::span<const float>(*storage_) : std::span<const float>(); }
  std::size_t size() const { return storage_ ? storage_->size() : 0; }
  bool empty() const { return size() == 0; }

 private:
  std::shared_ptr<const std::vector<float>> storage_;
};

// The capture engine's channel: 16 kHz mono arrays, any length (zero included), in capture order.
using SamplePipeline = Pipeline<SampleArray>;

}  // namespace tamsel::app::capture
