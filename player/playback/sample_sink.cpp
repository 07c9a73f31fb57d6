#include "player/playback/sample_sink.h"

#include <utility>

#include "platform/os/logger.h"

namespace tamsel::player {

PullSink::PullSink(std::shared_ptr<SampleRenderer> renderer, const std::string& name)
    : renderer_(std::move(renderer)), queue_("org.tamsel.player." + name + ".pull") {}

std::shared_ptr<PullSink> PullSink::make(std::shared_ptr<SampleRenderer> renderer, const std::string& name) {
  return std::shared_ptr<PullSink>(new PullSink(std::move(renderer), name));
}

void PullSink::resume(bool wanted) {
  std::unique_lock lock(lock_);
  if (!waiter_) return;
  Waiter waiter = std::move(*waiter_);
  waiter_.reset();
  lock.unlock();
  waiter.resume(wanted);
}

platform::async::Async<bool> PullSink::waitUntilWanted() {
  auto wait = [this]() -> platform::async::Async<bool> {
    co_return co_await platform::async::withCheckedContinuation<bool>([this](Waiter waiter) {
      {
        std::lock_guard lock(lock_);
        waiter_.emplace(std::move(waiter));
      }
      if (platform::async::isCancelled()) return resume(false);  // cancelled before the handler could see the waiter
      std::weak_ptr<PullSink> weak = weak_from_this();
      renderer_->requestMediaDataWhenReady(queue_, [weak] {
        if (auto sink = weak.lock()) {
          sink->renderer_->stopRequestingMediaData();
          sink->resume(true);
        }
      });
    });
  };
  co_return co_await platform::async::withCancellationHandler(wait(), [this] { resume(false); });
}

platform::async::Async<std::expected<SinkResult, platform::async::CancellationError>> PullSink::enqueue(Sample sample) {
  while (!renderer_->isReadyForMoreMediaData()) {
    const bool wanted = co_await waitUntilWanted();
    if (platform::async::isCancelled()) co_return std::unexpected(platform::async::CancellationError{});
    if (!wanted) co_return SinkResult::flushed;
  }
  renderer_->enqueue(std::move(sample));
  co_return SinkResult::enqueued;
}

platform::async::Async<void> PullSink::flush() {
  renderer_->stopRequestingMediaData();
  renderer_->flush();
  resume(false);
  co_return;
}

namespace Sinks {

namespace {

std::shared_ptr<SampleSink> pull(std::shared_ptr<SampleRenderer> renderer, const std::string& name) {
  static const platform::Logger log("org.tamsel.player", "playback");
  log.info(name + " sink: pull");
  return PullSink::make(std::move(renderer), name);
}

}  // namespace

std::shared_ptr<SampleSink> video(std::shared_ptr<SampleRenderer> renderer) { return pull(std::move(renderer), "video"); }
std::shared_ptr<SampleSink> audio(std::shared_ptr<SampleRenderer> renderer) { return pull(std::move(renderer), "audio"); }

}  // namespace Sinks

}  // namespace tamsel::player
