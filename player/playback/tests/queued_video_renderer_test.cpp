// The video renderer on a clock the test moves: pictures shown in presentation order when due,
// the first after a flush at once, room signalled to the feed as pictures leave.
#include <gtest/gtest.h>

#include <atomic>

#include "player/playback/queued_video_renderer.h"

namespace tamsel::player {
namespace {

Sample frameAt(int millis) {
  return {VideoFrame{std::make_shared<PixelBuffer>(), MediaTime{millis, 1000}, MediaTime{40, 1000}}};
}

struct VideoRendererRig {
  platform::ManualClock clock;
  std::shared_ptr<platform::RenderSynchronizer> synchronizer = std::make_shared<platform::RenderSynchronizer>(clock);
  std::vector<double> shown;
  std::shared_ptr<QueuedVideoRenderer> renderer = QueuedVideoRenderer::make(
      synchronizer, clock, [this](const VideoFrame& frame) { shown.push_back(frame.pts->seconds()); });
};

TEST(QueuedVideoRenderer, ShowsEachPictureWhenDueInPresentationOrder) {
  VideoRendererRig rig;
  for (const int at : {0, 80, 40, 160, 120}) rig.renderer->enqueue(frameAt(at));  // kept by pts
  EXPECT_EQ(rig.shown, (std::vector{0.0}));  // the first after a flush (or at the start) at once
  rig.synchronizer->setRate(1, 0);
  rig.clock.advance(std::chrono::milliseconds(45));
  EXPECT_EQ(rig.shown, (std::vector{0.0, 0.04}));
  rig.clock.advance(std::chrono::milliseconds(90));  // late: 0.08 is passed over for 0.12
  EXPECT_EQ(rig.shown, (std::vector{0.0, 0.04, 0.12}));
  EXPECT_EQ(rig.renderer->queued(), 1u);
  EXPECT_EQ(rig.renderer->displayedFrame()->pts, (MediaTime{120, 1000}));

  rig.synchronizer->setRate(0, 1);
  rig.renderer->flush();
  EXPECT_EQ(rig.renderer->queued(), 0u);
  EXPECT_EQ(rig.renderer->displayedFrame()->pts, (MediaTime{120, 1000}));  // stays on screen
  rig.renderer->enqueue(frameAt(1040));
  EXPECT_EQ(rig.shown.back(), 1.04);  // paused after a seek: shown at once
  rig.renderer->enqueue(Sample{frameAt(1080).ready, true});  // hidden: never shown
  EXPECT_EQ(rig.renderer->queued(), 0u);
}

TEST(QueuedVideoRenderer, AsksForMoreAsPicturesLeave) {
  VideoRendererRig rig;
  for (int i = 0; i < static_cast<int>(QueuedVideoRenderer::capacity) + 1; ++i) rig.renderer->enqueue(frameAt(i * 40));
  EXPECT_FALSE(rig.renderer->isReadyForMoreMediaData());
  platform::SerialQueue queue("org.tamsel.player.test.pull");
  std::atomic<int> wanted = 0;
  std::mutex mutex;
  std::condition_variable called;
  rig.renderer->requestMediaDataWhenReady(queue, [&] {
    std::lock_guard lock(mutex);
    ++wanted;
    called.notify_all();
  });
  EXPECT_EQ(wanted, 0);
  rig.synchronizer->setRate(1, 0);
  rig.clock.advance(std::chrono::milliseconds(41));
  std::unique_lock lock(mutex);
  called.wait(lock, [&] { return wanted > 0; });
  EXPECT_TRUE(rig.renderer->isReadyForMoreMediaData());
}

}  // namespace
}  // namespace tamsel::player
