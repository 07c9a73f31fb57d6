// The pull sink over a renderer the test drives: at once while ready, else a wait for the
// renderer's call that a flush or the task's cancellation ends.
#include <gtest/gtest.h>

#include <condition_variable>

#include "platform/async/task.h"
#include "player/playback/sample_sink.h"

namespace tamsel::player {
namespace {

class ScriptedRenderer final : public SampleRenderer {
 public:
  bool isReadyForMoreMediaData() const override {
    std::lock_guard lock(mutex_);
    return ready_;
  }
  void enqueue(Sample sample) override {
    std::lock_guard lock(mutex_);
    taken.push_back(std::get<PCMBuffer>(sample.ready).frames);
  }
  void requestMediaDataWhenReady(const platform::SerialQueue& queue, std::function<void()> wanted) override {
    std::lock_guard lock(mutex_);
    queue_.emplace(queue);
    wanted_ = std::move(wanted);
    changed_.notify_all();
  }
  void stopRequestingMediaData() override {
    std::lock_guard lock(mutex_);
    wanted_ = nullptr;
  }
  void flush() override {
    std::lock_guard lock(mutex_);
    ++flushes;
  }

  void setReady(bool ready) {
    std::lock_guard lock(mutex_);
    ready_ = ready;
  }
  // Waits until a sink asks to be called, then names the queue it asked on.
  std::string awaitRequest() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return wanted_ != nullptr; });
    return queue_->label();
  }
  // The renderer wants more: ready, and the sink's call on its queue.
  void want() {
    std::lock_guard lock(mutex_);
    ready_ = true;
    queue_->async([wanted = wanted_] { wanted(); });
  }

  std::vector<int> taken;
  int flushes = 0;

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool ready_ = true;
  std::optional<platform::SerialQueue> queue_;
  std::function<void()> wanted_;
};

using Outcome = std::expected<SinkResult, platform::async::CancellationError>;

platform::async::Task<Outcome> enqueue(const std::shared_ptr<SampleSink>& sink, int frames) {
  return platform::async::detached([sink, frames] { return sink->enqueue(Sample{PCMBuffer{.frames = frames}}); });
}

TEST(PullSink, EnqueuesAtOnceOrWhenTheRendererAsks) {
  auto renderer = std::make_shared<ScriptedRenderer>();
  const auto sink = Sinks::video(renderer);
  EXPECT_EQ(enqueue(sink, 1).wait(), SinkResult::enqueued);
  renderer->setReady(false);
  auto waiting = enqueue(sink, 2);
  EXPECT_EQ(renderer->awaitRequest(), "org.tamsel.player.video.pull");
  EXPECT_EQ(renderer->taken, std::vector<int>{1});
  renderer->want();
  EXPECT_EQ(waiting.wait(), SinkResult::enqueued);
  EXPECT_EQ(renderer->taken, (std::vector<int>{1, 2}));
}

TEST(PullSink, AFlushOrACancellationEndsTheWait) {
  auto renderer = std::make_shared<ScriptedRenderer>();
  const auto sink = Sinks::audio(renderer);
  renderer->setReady(false);
  auto flushed = enqueue(sink, 1);
  renderer->awaitRequest();
  platform::async::detached([sink] { return sink->flush(); }).wait();
  EXPECT_EQ(flushed.wait(), SinkResult::flushed);
  EXPECT_EQ(renderer->flushes, 1);

  auto cancelled = enqueue(sink, 2);
  renderer->awaitRequest();
  cancelled.cancel();
  EXPECT_FALSE(cancelled.wait().has_value());
  EXPECT_TRUE(renderer->taken.empty());
}

}  // namespace
}  // namespace tamsel::player
