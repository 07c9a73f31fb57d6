#include <atomic>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/async/async_stream.h"
#include "platform/async/main_actor.h"
#include "platform/async/task.h"

namespace tamsel::platform::async {
namespace {

struct StreamTest : ::testing::Test {
  MainQueue queue;
  MainActor main{queue};
};

// Reads the stream to its end on the main actor, recording what arrives.
Task<void> drain(MainActor& main, AsyncStream<int>& stream, std::vector<int>& seen) {
  return spawn(main.executor(), [&]() -> Async<void> {
    while (auto value = co_await stream.next()) seen.push_back(*value);
  });
}

TEST_F(StreamTest, DeliversInOrderBuffersWhileNobodyReadsAndHandsOverTheRestAfterFinish) {
  auto [stream, writer] = AsyncStream<int>::make();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(writer.yield(i), YieldResult::enqueued);
  std::vector<int> seen;
  auto reader = drain(main, stream, seen);
  main.runPending();
  EXPECT_EQ(seen, (std::vector<int>{0, 1, 2}));
  // A waiting reader gets values straight away; after finish() the buffered ones, then the end.
  writer.yield(3);
  main.runPending();
  writer.yield(4);
  writer.yield(5);
  writer.finish();
  EXPECT_EQ(writer.yield(6), YieldResult::terminated);
  main.runPending();
  EXPECT_EQ(seen, (std::vector<int>{0, 1, 2, 3, 4, 5}));
  EXPECT_TRUE(reader.isFinished());
}

TEST_F(StreamTest, NewestOnlyKeepsOneUndeliveredValueAndDeliversItBeforeTheEnd) {
  auto [stream, writer] = AsyncStream<int>::make(Buffering::newest(1));
  EXPECT_EQ(writer.yield(1), YieldResult::enqueued);
  EXPECT_EQ(writer.yield(2), YieldResult::dropped);  // replaces the undelivered 1
  std::vector<int> seen;
  auto reader = drain(main, stream, seen);
  main.runPending();
  EXPECT_EQ(seen, std::vector<int>{2});
  writer.yield(3);  // handed to the waiting reader
  writer.yield(4);
  writer.yield(5);                        // replaces the undelivered 4
  { auto released = std::move(writer); }  // the last writer copy going ends the stream
  main.runPending();
  EXPECT_EQ(seen, (std::vector<int>{2, 3, 5}));
  EXPECT_TRUE(reader.isFinished());
}

TEST_F(StreamTest, CancellingTheReaderEndsAPendingWaitAtOnce) {
  auto [stream, writer] = AsyncStream<int>::make();
  std::vector<int> seen;
  auto reader = drain(main, stream, seen);
  main.runPending();
  reader.cancel();
  main.runPending();
  EXPECT_TRUE(reader.isFinished());
  EXPECT_EQ(writer.yield(1), YieldResult::terminated);
  EXPECT_TRUE(seen.empty());
}

TEST_F(StreamTest, AnErrorFinishIsThrownOnceAfterTheBufferedValues) {
  auto [stream, writer] = AsyncStream<int>::make();
  writer.yield(1);
  writer.yield(2);
  writer.finish(std::make_exception_ptr(std::runtime_error("source failed")));
  writer.finish(std::make_exception_ptr(std::runtime_error("later")));  // the first end stands
  std::vector<int> seen;
  std::string caught;
  bool endedAfter = false;
  auto reader = spawn(main.executor(), [&]() -> Async<void> {
    try {
      while (auto value = co_await stream.next()) seen.push_back(*value);
    } catch (const std::runtime_error& error) {
      caught = error.what();
    }
    endedAfter = !(co_await stream.next()).has_value();
  });
  main.runPending();
  EXPECT_EQ(seen, (std::vector<int>{1, 2}));
  EXPECT_EQ(caught, "source failed");
  EXPECT_TRUE(endedAfter);
  // A waiting reader is woken by the error too.
  auto [waited, failing] = AsyncStream<int>::make();
  std::string wokenBy;
  auto waiter = spawn(main.executor(), [&, &waited = waited]() -> Async<void> {
    try {
      co_await waited.next();
    } catch (const std::runtime_error& error) {
      wokenBy = error.what();
    }
  });
  main.runPending();
  failing.finish(std::make_exception_ptr(std::runtime_error("gone")));
  main.runPending();
  EXPECT_EQ(wokenBy, "gone");
}

TEST_F(StreamTest, TheWriterHearsOnceWhenTheStreamEnds) {
  // By a finish, a cancelled reader, a dropped reader; a handler set after the end runs at once.
  int finished = 0, cancelled = 0, dropped = 0, late = 0;
  {
    auto [stream, writer] = AsyncStream<int>::make();
    writer.onTermination([&] { ++finished; });
    writer.finish();
    writer.finish();
    writer.onTermination([&] { ++late; });
  }
  {
    auto [stream, writer] = AsyncStream<int>::make();
    writer.onTermination([&] { ++cancelled; });
    std::vector<int> seen;
    auto reader = drain(main, stream, seen);
    main.runPending();
    EXPECT_EQ(cancelled, 0);
    reader.cancel();
    main.runPending();
    EXPECT_EQ(writer.yield(1), YieldResult::terminated);
  }
  {
    auto [stream, writer] = AsyncStream<int>::make();
    writer.onTermination([&] { ++dropped; });
    { auto gone = std::move(stream); }
    EXPECT_EQ(writer.yield(1), YieldResult::terminated);
  }
  EXPECT_EQ(finished, 1);
  EXPECT_EQ(cancelled, 1);
  EXPECT_EQ(dropped, 1);
  EXPECT_EQ(late, 1);
}

TEST(StreamStress, WritersOnOtherThreadsLoseNothingAndKeepTheirOrder) {
  auto [stream, writer] = AsyncStream<int>::make();
  constexpr int kWriters = 4, kValues = 2000;
  auto reader = detached([&]() -> Async<std::vector<int>> {
    std::vector<int> lastOf(kWriters, -1);
    int count = 0;
    while (auto value = co_await stream.next()) {
      const int from = *value / kValues, index = *value % kValues;
      if (index != lastOf[from] + 1) co_return std::vector<int>{};  // out of order
      lastOf[from] = index;
      ++count;
    }
    co_return std::vector<int>{count};
  });
  {
    std::vector<std::jthread> writers;
    for (int w = 0; w < kWriters; ++w) {
      writers.emplace_back([w, copy = writer] {
        for (int i = 0; i < kValues; ++i) copy.yield(w * kValues + i);
      });
    }
  }
  { auto released = std::move(writer); }
  EXPECT_EQ(reader.wait(), std::vector<int>{kWriters * kValues});
}

}  // namespace
}  // namespace tamsel::platform::async
