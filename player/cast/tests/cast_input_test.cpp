#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "player/cast/cast_input.h"

namespace tamsel::player {
namespace {

TEST(VideoAirPlayInput, PlayMethodIsDirectStreamOnlyForTheLocalRoad) {
  using Delivery = VideoAirPlayInput::Delivery;
  EXPECT_EQ(playMethod(Delivery::localRepackage), "DirectStream");
  for (auto delivery : {Delivery::direct, Delivery::serverStreaming, Delivery::serverCompatibility}) {
    EXPECT_EQ(playMethod(delivery), "Transcode");
  }
}

TEST(VideoAirPlayCleanup, RunsAtMostOnceWhoeverEndsTheHandOff) {
  std::atomic<int> runs = 0;
  std::promise<void> ran;
  VideoAirPlayCleanup holder([&]() -> platform::async::Async<void> {
    runs.fetch_add(1);
    ran.set_value();
    co_return;
  });
  std::atomic<int> taken = 0;
  std::thread other([&] { taken += holder.run() ? 1 : 0; });
  taken += holder.run() ? 1 : 0;
  other.join();
  taken += holder.run() ? 1 : 0;
  EXPECT_EQ(taken.load(), 1);
  ASSERT_EQ(ran.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(runs.load(), 1);

  VideoAirPlayCleanup none;
  EXPECT_FALSE(none.run());
}

}  // namespace
}  // namespace tamsel::player
