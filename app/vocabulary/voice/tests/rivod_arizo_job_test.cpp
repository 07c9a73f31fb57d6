// The clone job over a scripted synthesis whose words finish when the test says: counters and the
// panel through a run, requests queued as a further batch, pause at a word boundary, stop after the
// current word, and a failed batch.
#include <gtest/gtest.h>

#include "app/vocabulary/voice/rivod_arizo_job.h"
#include "platform/async/continuation.h"
#include "platform/async/main_queue.h"

namespace tamsel::app::vocabulary {
namespace {

using namespace std::chrono_literals;
using platform::async::Async;
using platform::async::CheckedContinuation;
using Phase = RivodArizoJob::Phase;

struct Panel final : RivodArizoJob::Panel {
  int shown = 0, hidden = 0;
  void show() override { ++shown; }
  void hide() override { ++hidden; }
};

class RivodArizoJobTest : public ::testing::Test {
 protected:
  RivodArizoJobTest() { job.setPanel(&panel); }

  // Each word: the gate, then the word is "made" once the test finishes it, then reported.
  RivodArizoJob::Synthesize synthesize() {
    return [this](std::vector<std::string> words, std::set<std::string> replacing, VoiceClones::Proceed proceed,
                  VoiceClones::Progress progress) -> Async<std::expected<std::vector<std::string>, VoiceStoreError>> {
      batches.push_back(words);
      replacings.push_back(replacing);
      if (failure) co_return std::unexpected(VoiceStoreError{*failure});
      std::vector<std::string> made;
      for (std::size_t index = 0; index < words.size(); ++index) {
        if (!co_await proceed()) break;
        started.push_back(words[index]);
        co_await platform::async::withCheckedContinuation<void>(
            [this](CheckedContinuation<void> making) { word.emplace(making); });
        made.push_back(words[index]);
        progress(words[index], static_cast<std::int64_t>(index), static_cast<std::int64_t>(words.size()));
      }
      co_return made;
    };
  }
  void finishWord() {
    ASSERT_TRUE(word) << "no word is being made";
    auto making = *word;
    word.reset();
    making.resume();
    queue.runPending();
  }
  void pass(std::chrono::milliseconds time) {
    for (auto left = time; left > 0ms; left -= 50ms) {
      clock.advance(50ms);
      queue.runPending();
    }
  }

  platform::ManualClock clock;
  platform::MainQueue queue;
  std::vector<std::string> log;
  std::vector<std::vector<std::string>> batches;
  std::vector<std::set<std::string>> replacings;
  std::vector<std::string> started;
  std::optional<CheckedContinuation<void>> word;
  std::optional<std::string> failure;
  Panel panel;
  RivodArizoJob job{
      {.synthesize = synthesize(), .clock = clock, .main = queue.executor(), .log = [this](const std::string& line) {
         log.push_back(line);
       }}};
};

TEST_F(RivodArizoJobTest, ARunCountsItsWordsAndTakesQueuedRequestsAsAFurtherBatch) {
  int changes = 0;
  job.addListener([&] { ++changes; });
  job.start({}, {"x"});  // nothing at all
  EXPECT_TRUE(job.replacing().empty());
  EXPECT_EQ(changes, 0);

  job.start({"a", "b"}, {});
  EXPECT_EQ(job.phase(), Phase::running);
  EXPECT_EQ(job.total(), 2);
  EXPECT_EQ(job.done(), 0);
  EXPECT_EQ(panel.shown, 1);
  queue.runPending();
  EXPECT_FALSE(job.current());  // the first word is not made yet

  job.start({"c", "a"}, {"a"});
  job.start({"c"}, {});  // already queued
  EXPECT_EQ(job.queued(), (std::vector<std::string>{"c", "a"}));
  EXPECT_EQ(job.replacing(), std::set<std::string>{"a"});
  EXPECT_EQ(job.total(), 2);

  finishWord();
  EXPECT_EQ(job.current(), "a");
  EXPECT_EQ(job.done(), 1);
  finishWord();
  EXPECT_EQ(job.total(), 4);  // the queue became the next batch
  EXPECT_EQ(job.done(), 2);
  finishWord();
  EXPECT_EQ(job.done(), 3);
  EXPECT_EQ(job.current(), "c");
  finishWord();

  EXPECT_EQ(batches, (std::vector<std::vector<std::string>>{{"a", "b"}, {"c", "a"}}));
  EXPECT_EQ(replacings[1], std::set<std::string>{"a"});
  EXPECT_EQ(job.phase(), Phase::idle);
  EXPECT_FALSE(job.current());
  EXPECT_EQ(job.done(), 4);  // kept after the run
  EXPECT_EQ(job.total(), 4);
  EXPECT_TRUE(job.replacing().empty());
  EXPECT_FALSE(job.running());
  EXPECT_EQ(panel.hidden, 1);
  EXPECT_GT(changes, 0);
}

TEST_F(RivodArizoJobTest, PauseHoldsAtTheNextWordAndStopEndsAfterTheCurrentOne) {
  job.start({"a", "b", "c"}, {});
  queue.runPending();
  job.pause();
  EXPECT_EQ(job.phase(), Phase::paused);
  job.stop();
  job.resume();  // from stopping: nothing
  EXPECT_EQ(job.phase(), Phase::stopping);
  finishWord();  // the word in progress completes; none starts after it
  EXPECT_EQ(job.phase(), Phase::idle);
  EXPECT_EQ(started, std::vector<std::string>{"a"});

  job.start({"a", "b", "c"}, {});
  queue.runPending();
  job.pause();
  finishWord();  // the word in progress completes and is reported
  EXPECT_EQ(job.current(), "a");
  pass(2000ms);
  EXPECT_FALSE(word);  // no further word while paused
  job.resume();
  job.resume();  // while running: nothing
  pass(250ms);
  ASSERT_TRUE(word);
  EXPECT_EQ(started.back(), "b");
  job.pause();
  finishWord();          // b is reported; the run waits at the gate
  job.stop();            // from paused: the run ends at the next poll, without another word
  job.start({"d"}, {});  // queued after the stop: dropped with the run
  pass(250ms);
  EXPECT_EQ(job.phase(), Phase::idle);
  EXPECT_EQ(started.back(), "b");
  EXPECT_TRUE(job.queued().empty());
  EXPECT_EQ(batches.size(), 2u);
  job.stop();  // while idle: nothing
  EXPECT_EQ(job.phase(), Phase::idle);
}

TEST_F(RivodArizoJobTest, AFailedBatchEndsTheRunWithItsProblem) {
  failure = "speech: espeak-ng voice en-us is not installed";
  job.start({"a"}, {});
  job.start({"b"}, {});
  queue.runPending();
  EXPECT_EQ(job.phase(), Phase::idle);
  EXPECT_EQ(job.problem(), "speech: espeak-ng voice en-us is not installed");
  EXPECT_EQ(log, std::vector<std::string>{
                     "VOCAB-VOICE: voice clones failed: speech: espeak-ng voice en-us is not installed"});
  EXPECT_EQ(batches.size(), 1u);  // the queue went with it
  EXPECT_EQ(panel.hidden, 1);

  failure.reset();
  job.start({"c"}, {});
  EXPECT_FALSE(job.problem());  // a new run clears it
  queue.runPending();
  finishWord();
  EXPECT_EQ(panel.shown, 2);
  EXPECT_EQ(panel.hidden, 2);
}

}  // namespace
}  // namespace tamsel::app::vocabulary
