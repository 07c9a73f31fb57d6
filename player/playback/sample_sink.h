#pragma once
// Where a feed delivers its finished samples: the renderer of its stream, through a pull sink that
// enqueues at once while the renderer is ready and otherwise waits for the renderer to ask for
// more. (Renderers with asynchronous receivers, which answer each enqueue with a result, have no
// peer on this platform, so the pull sink is the only sink.)
//
// Threads: one feed task enqueues at a time; a flush comes from a seek while an enqueue may wait.
// The waiter is under the sink's lock and resumed exactly once, by whoever takes it out.
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/async/async.h"
#include "platform/async/cancellation.h"
#include "platform/async/continuation.h"
#include "platform/async/serial_queue.h"
#include "platform/media_render/queued_sample_renderer.h"
#include "player/playback/feed_output.h"

namespace tamsel::player {

using SampleRenderer = platform::QueuedSampleRenderer<Sample>;

enum class SinkResult {
  enqueued,  // the renderer took the sample
  flushed,   // the sink was flushed while the enqueue waited
};

class SampleSink {
 public:
  virtual ~SampleSink() = default;
  // Fails with the cancellation error when the feed's task is cancelled while it waits.
  virtual platform::async::Async<std::expected<SinkResult, platform::async::CancellationError>> enqueue(Sample sample) = 0;
  // Drops what the renderer holds unshown or unplayed; a waiting enqueue answers `flushed`.
  virtual platform::async::Async<void> flush() = 0;
};

class PullSink final : public SampleSink, public std::enable_shared_from_this<PullSink> {
 public:
  // `name` ("video", "audio") labels the queue the renderer calls back on: org.tamsel.player.<name>.pull.
  static std::shared_ptr<PullSink> make(std::shared_ptr<SampleRenderer> renderer, const std::string& name);

  platform::async::Async<std::expected<SinkResult, platform::async::CancellationError>> enqueue(Sample sample) override;
  platform::async::Async<void> flush() override;

 private:
  using Waiter = platform::async::CheckedContinuation<bool>;
  PullSink(std::shared_ptr<SampleRenderer> renderer, const std::string& name);
  platform::async::Async<bool> waitUntilWanted();
  void resume(bool wanted);

  std::shared_ptr<SampleRenderer> renderer_;
  platform::SerialQueue queue_;
  std::mutex lock_;
  std::optional<Waiter> waiter_;
};

// The sinks the engine builds per stream: logs "video sink: pull" or "audio sink: pull".
namespace Sinks {
std::shared_ptr<SampleSink> video(std::shared_ptr<SampleRenderer> renderer);
std::shared_ptr<SampleSink> audio(std::shared_ptr<SampleRenderer> renderer);
}  // namespace Sinks

}  // namespace tamsel::player
