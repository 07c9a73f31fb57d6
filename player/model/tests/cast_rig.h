#pragma once
// The AirPlay cases' rig: the model over a scripted system player, with a road the test scripts
// and the model's AirPlay event lines kept.
#include <atomic>
#include <mutex>

#include "platform/cast/cast_player_memory.h"
#include "platform/cast/simulated_receiver.h"
#include "player/model/tests/model_rig.h"

namespace tamsel::player::testing {

using namespace std::chrono_literals;

inline constexpr const char* roadURL = "http://127.0.0.1:9/road/index.m3u8";

// A road to an AirPlay stream that answers at once or when the test says, and counts its cleanups
// (which run on the pool).
struct Road {
  platform::async::Async<std::expected<VideoAirPlayInput, VideoCastFailure>> prepare(std::optional<int> audio) {
    audioAsked.push_back(audio);
    if (hold) {
      co_await platform::async::withCheckedContinuation<void>(
          [&](platform::async::CheckedContinuation<void> answer) { held.push_back(answer); });
    }
    if (failure) co_return std::unexpected(*failure);
    // Counted on the main queue, which the test runs: the pool thread touches only what it holds.
    co_return VideoAirPlayInput{roadURL, [count = released, main = *main]() -> platform::async::Async<void> {
                                  main.post([count] { ++*count; });
                                  co_return;
                                },
                                delivery};
  }
  void answer() {
    ASSERT_FALSE(held.empty());
    auto next = held.front();
    held.erase(held.begin());
    next.resume();
  }
  bool hold = false;
  std::optional<VideoCastFailure> failure;
  VideoAirPlayInput::Delivery delivery = VideoAirPlayInput::Delivery::serverStreaming;
  std::vector<std::optional<int>> audioAsked;
  std::vector<platform::async::CheckedContinuation<void>> held;
  int cleanups() const { return *released; }
  std::shared_ptr<std::atomic<int>> released = std::make_shared<std::atomic<int>>(0);
  std::optional<platform::async::Executor> main;
};

struct CastRig : ModelRig {
  CastRig() {
    castPlayer = &player;
    road.main = actor.executor();
    makeModel();
    PlaybackEvents::setSink([this](std::string_view line) {
      if (!line.starts_with("ENGINE AIRPLAY")) return;
      std::lock_guard lock(linesLock);
      lines.emplace_back(line);
    });
    open(fixtureSource("two-tracks.mp4"), 3, true);
    model->setPrepareVideoAirPlaySource([this](std::optional<int> audio) { return road.prepare(audio); });
  }
  ~CastRig() {
    while (!road.held.empty()) road.answer();
    closeModel();
    PlaybackEvents::setSink(nullptr);
  }
  // Starts a hand-off as a task and runs the queue until it ended or waits on the test.
  platform::async::Task<void> begin(bool compatibility = false) {
    auto task = platform::async::spawn(actor.executor(), [this, compatibility]() -> platform::async::Async<void> {
      co_await model->beginVideoAirPlay(compatibility);
    });
    until([&] { return task.isFinished() || !road.held.empty() || player.holding(); });
    return task;
  }
  // One pass of the AirPlay clock.
  void tickClock() {
    clock.advance(100ms);
    queue.runPending();
  }
  std::vector<std::string> eventLines() {
    std::lock_guard lock(linesLock);
    return lines;
  }
  // Begin/finish symmetry once a hand-off is over: the engine resumed once, the road released
  // once, nothing of the hand-off left.
  void expectReleased(int cleanups = 1) {
    EXPECT_TRUE(until([&] { return road.cleanups() == cleanups && model->pendingWork() == 0; }));
    EXPECT_EQ(road.cleanups(), cleanups);
    EXPECT_EQ(engine().resumptions, 1);
    EXPECT_FALSE(engine().suspended);
    EXPECT_FALSE(model->videoAirPlaySession());
    EXPECT_FALSE(model->videoAirPlayPreparing());
    EXPECT_FALSE(model->videoAirPlayDelivery());
  }

  platform::cast::MemoryCastPlayer player;  // outlives the model, which the rig closes first
  Road road;
  std::mutex linesLock;
  std::vector<std::string> lines;
};

// The model over the simulated receiver on the rig's clock, which runs both.
struct RoundTripRig : ModelRig {
  RoundTripRig() {
    castPlayer = &receiver;
    makeModel();
  }
  ~RoundTripRig() {
    closeModel();
    receiver.settle();
  }
  // Runs the model and the receiver until `done`, stepping the clock whenever both wait.
  bool steps(const std::function<bool()>& done, platform::Clock::Duration step) {
    for (int i = 0; i < 4000; ++i) {
      receiver.settle();
      if (done()) return true;
      if (queue.runPending() == 0) clock.advance(step);
    }
    return done();
  }
  platform::cast::SimulatedReceiver receiver{clock};
};

}  // namespace tamsel::player::testing
