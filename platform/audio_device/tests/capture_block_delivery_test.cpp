#include "platform/audio_device/capture_block_delivery.h"

#include <chrono>

#include <gtest/gtest.h>

namespace tamsel::platform {
namespace {

TEST(CaptureBlockDeliveryTest, SplitsEveryChannelIntoItsOwnBuffer) {
  ManualClock clock;
  std::vector<std::vector<float>> got;
  CaptureBlockDelivery delivery(3, 48000, {}, [&](const AudioBlock& block) {
    for (std::size_t c = 0; c < block.channels.size(); ++c) got.emplace_back(block.channel(c).begin(), block.channel(c).end());
  }, clock);
  EXPECT_EQ(delivery.deliveredChannels(), 3);
  const std::vector<float> interleaved = {1, 2, 3, 4, 5, 6};
  delivery.deliver(interleaved.data(), 2);
  EXPECT_EQ(got, (std::vector<std::vector<float>>{{1, 4}, {2, 5}, {3, 6}}));
}

// A callback that takes longer than its block lasts is counted, one overrun per block; the render
// path goes on.
TEST(CaptureBlockDeliveryTest, CountsCallbacksThatOverrunTheirBlock) {
  ManualClock clock;
  std::chrono::microseconds took{0};
  CaptureBlockDelivery delivery(1, 48000, {}, [&](const AudioBlock&) { clock.advance(took); }, clock);
  const std::vector<float> block(480, 0.0f);  // 10 ms
  took = std::chrono::microseconds(9999);
  delivery.deliver(block.data(), 480);
  EXPECT_EQ(delivery.overruns(), 0u);
  took = std::chrono::microseconds(10001);
  delivery.deliver(block.data(), 480);
  delivery.deliver(block.data(), 480);
  EXPECT_EQ(delivery.overruns(), 2u);
}

}  // namespace
}  // namespace tamsel::platform
