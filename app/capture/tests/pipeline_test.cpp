#include "app/capture/pipeline.h"

#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/capture/capture_handoff.h"
#include "platform/async/main_actor.h"
#include "platform/async/task.h"

namespace tamsel::app::capture {
namespace {

using platform::async::Async;
using platform::async::MainActor;
using platform::MainQueue;
using platform::async::Task;

struct PipelineTest : ::testing::Test {
  MainQueue queue;
  MainActor main{queue};

  // The reader protocol: drain after every wake-up and once more after the stream ends.
  struct Reading {
    std::vector<int> elements;
    int wakeUps = 0;
    bool ended = false;
  };
  Task<void> read(Pipeline<int>& pipeline, Reading& reading) {
    return platform::async::spawn(main.executor(), [&]() -> Async<void> {
      while (co_await pipeline.stream().next()) {
        ++reading.wakeUps;
        for (int element : pipeline.drain()) reading.elements.push_back(element);
      }
      for (int element : pipeline.drain()) reading.elements.push_back(element);
      reading.ended = true;
    });
  }
};

TEST_F(PipelineTest, WritersOnSeveralThreadsReachTheOneReaderOnceEachInTheirOwnOrder) {
  constexpr int writers = 4, perWriter = 5000;
  Pipeline<int> pipeline;
  Reading reading;
  auto reader = read(pipeline, reading);
  std::vector<std::thread> threads;
  for (int w = 0; w < writers; ++w)
    threads.emplace_back([&, w] {
      for (int i = 0; i < perWriter; ++i) pipeline.send(w * perWriter + i);
    });
  for (auto& thread : threads) thread.join();
  pipeline.finish();
  ASSERT_TRUE(main.runUntil([&] { return reader.isFinished(); }));
  ASSERT_TRUE(reading.ended);
  ASSERT_EQ(reading.elements.size(), std::size_t{writers * perWriter});
  std::vector<int> next(writers, 0);
  for (int element : reading.elements) {
    const int w = element / perWriter;
    ASSERT_EQ(element % perWriter, next[w]) << "writer " << w << " out of order or repeated";
    ++next[w];
  }
}

// The channel's edge cases, each a script of steps on a fresh channel with the reader waiting.
TEST_F(PipelineTest, EdgeCases) {
  struct Case {
    std::string name;
    std::function<void(Pipeline<int>&)> before;  // before the reader runs at all
    std::vector<int> elements;
    int wakeUps;
    bool ended;
  };
  const std::vector<Case> cases = {
      {"sends into a finished channel change nothing and signal nothing",
       [](Pipeline<int>& p) {
         p.finish();
         p.send(1);
       },
       {}, 0, true},
      {"several sends before the reader wakes coalesce into one wake-up, drained in send order",
       [](Pipeline<int>& p) {
         for (int i = 1; i <= 3; ++i) p.send(i);
       },
       {1, 2, 3}, 1, false},
      {"finish with elements buffered: the pending wake-up, then the end; nothing is lost",
       [](Pipeline<int>& p) {
         p.send(7);
         p.send(8);
         p.finish();
       },
       {7, 8}, 1, true},
      {"a second finish is harmless",
       [](Pipeline<int>& p) {
         p.send(4);
         p.finish();
         p.finish();
         p.send(5);
       },
       {4}, 1, true},
      {"nothing sent: no wake-up, the channel stays open", [](Pipeline<int>&) {}, {}, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Pipeline<int> pipeline;
    c.before(pipeline);
    Reading reading;
    auto reader = read(pipeline, reading);
    main.runPending();
    EXPECT_EQ(reading.elements, c.elements);
    EXPECT_EQ(reading.wakeUps, c.wakeUps);
    EXPECT_EQ(reading.ended, c.ended);
    EXPECT_EQ(pipeline.finished(), c.ended);
    pipeline.finish();  // let a reader that still waits end
    ASSERT_TRUE(main.runUntil([&] { return reader.isFinished(); }));
  }
}

TEST_F(PipelineTest, DrainOfAnEmptyOpenChannelReturnsNothingAndKeepsItOpen) {
  Pipeline<int> pipeline;
  EXPECT_TRUE(pipeline.drain().empty());
  EXPECT_FALSE(pipeline.finished());
  pipeline.send(3);
  EXPECT_EQ(pipeline.drain(), std::vector<int>{3});
}

TEST(CaptureHandoffTest, CaptureIsClaimedOnceWhoeverAsksSecond) {
  CaptureHandoff handoff(platform::Uuid::random());
  EXPECT_NE(handoff.sessionID, handoff.predecessorID);
  EXPECT_FALSE(handoff.pipeline->finished());
  EXPECT_FALSE(handoff.recorded());
  EXPECT_TRUE(handoff.claim());   // the finishing session at its drain point
  EXPECT_FALSE(handoff.claim());  // the coordinator's fallback comes too late
  EXPECT_TRUE(handoff.claimed());
}

}  // namespace
}  // namespace tamsel::app::capture
