// The pull sink over a renderer the test drives: at once while ready, else a wait for the
// renderer's call that a flush or the task's cancellation ends.
#include <gtest/gtest.h>

#include "platform/async/task.h"
#include "player/playback/sample_sink.h"
#include "player/playback/tests/scripted_renderer.h"

namespace tamsel::player {
namespace {

using testing::ScriptedRenderer;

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
