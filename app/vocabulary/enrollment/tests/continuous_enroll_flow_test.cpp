// The enrollment flow driven tick by tick on a clock the test moves, over a scripted recorder and the
// transcription service without an engine (every session request fails): the beats, the verdicts of
// each beat, the description, the passage and its lit words, and when the screen reports; then over
// a scripted recogniser whose answers move the flow, and the finished reading handed to the store.
#include <gtest/gtest.h>

#include "app/vocabulary/enrollment/continuous_enroll_flow.h"
#include "app/vocabulary/enrollment/testing/flow_environment.h"
#include "app/vocabulary/enrollment/testing/scripted_audio.h"
#include "engine/adapter/transcription_service.h"
#include "platform/async/main_queue.h"
#include "platform/audio_output/null_audio_output.h"

namespace tamsel::app::enrollment {
namespace {

using namespace std::chrono_literals;
using Flow = ContinuousEnrollFlow;

using testing::ScriptedAudio;

class FlowTest : public ::testing::Test {
 protected:
  FlowTest() {
    flow = Flow::make(testing::flowEnvironment(audio, output, service, clock, queue.executor(),
                                               [this](const std::string& line) { lines.push_back(line); }),
                      {.language = "English",
                       .spelling = "quinoa",
                       .onChanged = [this] { ++reported; },
                       .dismiss = [this] {
                         ++dismissed;
                         flow->disappear();  // the sheet goes
                       }});
    flow->appear();
    queue.runPending();
  }
  ~FlowTest() override {
    flow->disappear();
    for (int i = 0; i < 20; ++i) ticks(1);  // every task the flow started has ended
  }
  void ticks(int n) {
    for (int i = 0; i < n; ++i) {
      clock.advance(Flow::tick);
      queue.runPending();
    }
  }
  // One loud tick, then `quiet` silent ones.
  void speakThenPause(int quiet) {
    audio->loud = 0.5f;
    ticks(1);
    audio->loud = 0.0f;
    ticks(quiet);
  }
  void reachReading() {
    flow->heardPartial("It's a grain, that's about it");
    ticks(1);
    ASSERT_EQ(flow->beat(), Beat::reading);
    queue.runPending();
  }

  std::shared_ptr<ScriptedAudio> audio = std::make_shared<ScriptedAudio>();
  platform::NullAudioOutput output;
  engine::adapter::TranscriptionService service;
  platform::ManualClock clock;
  platform::MainQueue queue;
  std::vector<std::string> lines;
  int reported = 0, dismissed = 0;
  std::shared_ptr<Flow> flow;
};

const std::vector<std::string> quinoaSentences{"I'm going to say the word quinoa", "Let's talk about quinoa for a second",
                                               "Here's quinoa one more time"};

TEST_F(FlowTest, AppearingListensInCaptureWhereTheFailedSessionIsLoggedAndNothingEndsTheBeat) {
  EXPECT_EQ(flow->beat(), Beat::capture);
  EXPECT_EQ(flow->progress(), 0.15);
  EXPECT_TRUE(audio->recording);
  EXPECT_TRUE(flow->listening());
  ASSERT_EQ(lines, std::vector<std::string>{"ENROLL: createSession FAILED: engineNotLoaded"});
  // Without a transcript neither the phrase nor the silence rule can end the description.
  for (int i = 0; i < 5; ++i) speakThenPause(20);
  EXPECT_EQ(flow->beat(), Beat::capture);
  EXPECT_TRUE(flow->liveTranscript().empty());
  EXPECT_EQ(audio->starts, 1);  // one listening, never a second beside it

  flow->close();
  EXPECT_FALSE(audio->recording);
  EXPECT_EQ(dismissed, 1);
  ticks(20);
  EXPECT_EQ(reported, 0);  // closed before `done`: nothing reported
  EXPECT_EQ(audio->starts, 1);
}

TEST_F(FlowTest, CaptureEndsOnTheClosingPhraseOrAfterAPauseFollowingWords) {
  struct Row {
    const char* transcript;
    int quietTicks;  // after one loud tick
    bool ends;
  };
  const Row rows[] = {
      {"That's About It", 0, true},   // the test is on the lower-cased text
      {"thats about it", 0, true},
      {"that’s about it", 0, false},  // a typographic apostrophe is another text
      {"it is a grain", 13, false},   // three words and 13 quiet ticks: not yet
      {"it is a grain", 14, true},
      {"a grain", 30, false},         // two words are not enough
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.transcript);
    auto fresh = Flow::make(testing::flowEnvironment(std::make_shared<ScriptedAudio>(), output, service, clock, queue.executor()),
                            {.language = "", .spelling = "quinoa", .onChanged = {}, .dismiss = {}});
    auto& mic = static_cast<ScriptedAudio&>(fresh->recorder());
    fresh->appear();
    queue.runPending();
    fresh->heardPartial(row.transcript);
    mic.loud = 0.5f;
    ticks(1);
    mic.loud = 0;
    ticks(row.quietTicks);
    EXPECT_EQ(fresh->beat(), row.ends ? Beat::reading : Beat::capture);
    fresh->disappear();
    ticks(2);
  }
}

TEST_F(FlowTest, TheDescriptionIsCutAtTheLastClosingPhrase) {
  EXPECT_EQ(Flow::description("so that's it, that's about it"), "so that's it,");
  EXPECT_EQ(Flow::description("  A grain.\nThat's About It  "), "A grain.");
  EXPECT_EQ(Flow::description("a seed thats about it, thats about it really"), "a seed thats about it,");
  EXPECT_EQ(Flow::description("a seed, that's it"), "a seed,");
  EXPECT_EQ(Flow::description(" no phrase here "), "no phrase here");

  flow->heardPartial("A grain from the Andes, that's about it");
  ticks(1);
  EXPECT_EQ(flow->lexDesc(), "A grain from the Andes,");
}

TEST_F(FlowTest, PreparingTakesTheThreeBankSentencesAndListensAgain) {
  reachReading();
  EXPECT_EQ(flow->genSentences(), quinoaSentences);
  EXPECT_EQ(flow->promptWords().size(), 19u);
  EXPECT_EQ(flow->progress(), 0.25);
  EXPECT_EQ(audio->starts, 2);  // the reading's own listening
  EXPECT_EQ(lines.size(), 2u);  // each listening asked for a session
  EXPECT_EQ(flow->carrier(), (Flow::Carrier{"I'm going to say the word", ""}));
}

TEST_F(FlowTest, AReadingOfHalfASecondOrLessIsListenedToAgain) {
  reachReading();
  audio->stopSamples = 8000;
  flow->heardPartial("I'm going to say the word quinoa let's talk about quinoa for a second here's quinoa one more time");
  speakThenPause(6);
  EXPECT_EQ(flow->beat(), Beat::reading);
  EXPECT_EQ(audio->starts, 3);
  EXPECT_EQ(flow->spokenCount(), 0);  // a fresh listening
  EXPECT_TRUE(flow->liveTranscript().empty());
}

TEST_F(FlowTest, AFinishedReadingIsDoneAndReportsOnceASecondLater) {
  reachReading();
  audio->stopSamples = 8001;
  flow->heardPartial("I'm going to say the word quinoa let's talk about quinoa for a second here's quinoa one more");
  speakThenPause(5);
  EXPECT_EQ(flow->spokenCount(), 18);  // n − 1 words heard: enough once more than 5 quiet ticks follow
  EXPECT_EQ(flow->beat(), Beat::reading);
  ticks(1);
  ASSERT_EQ(flow->beat(), Beat::done);
  EXPECT_EQ(flow->progress(), 1.0);
  EXPECT_FALSE(audio->recording);
  clock.advance(999ms);
  queue.runPending();
  EXPECT_EQ(reported, 0);
  clock.advance(1ms);
  queue.runPending();
  EXPECT_EQ(reported, 1);
  EXPECT_EQ(dismissed, 1);
  ticks(20);
  EXPECT_EQ(reported, 1);
  EXPECT_EQ(audio->starts, 2);  // `done` listens no more
}

TEST_F(FlowTest, HalfThePassageEndsTheReadingAfterALongerPause) {
  reachReading();
  flow->heardPartial("I'm going to say the word quinoa let's talk");  // 9 of 19
  speakThenPause(17);
  EXPECT_EQ(flow->beat(), Beat::reading);
  ticks(1);
  EXPECT_EQ(flow->beat(), Beat::done);
}

TEST_F(FlowTest, ClosingTheSheetDuringTheClosingSecondStillReports) {
  reachReading();
  flow->heardPartial("I'm going to say the word quinoa let's talk about quinoa for a second here's quinoa one more time");
  speakThenPause(6);
  ASSERT_EQ(flow->beat(), Beat::done);
  clock.advance(300ms);
  flow->disappear();
  queue.runPending();
  EXPECT_EQ(reported, 1);
}

// A recogniser that answers each session's feeds with that session's transcript, in order of the
// sessions opened; it records what it was asked.
class ScriptedRecogniser final : public engine::adapter::STTEngine {
 public:
  explicit ScriptedRecogniser(std::vector<std::string> transcripts) : transcripts_(std::move(transcripts)) {}
  engine::adapter::EngineResult<engine::adapter::StreamingSession> createSession(std::string,
                                                                                 std::optional<std::string> language) override {
    languages.push_back(language.value_or(""));
    co_return engine::adapter::StreamingSession{std::to_string(opened++)};
  }
  platform::async::Async<void> setPartialSink(engine::adapter::StreamingSession, PartialSink) override { co_return; }
  engine::adapter::EngineResult<std::optional<engine::adapter::StreamingUpdate>> feed(engine::adapter::StreamingSession session,
                                                                                      std::vector<float> samples) override {
    fed += samples.size();
    const auto index = static_cast<std::size_t>(std::stoi(session.id));
    co_return engine::adapter::StreamingUpdate{.text = index < transcripts_.size() ? transcripts_[index] : ""};
  }
  engine::adapter::EngineResult<std::optional<engine::adapter::StreamingUpdate>> feedFinalizing(
      engine::adapter::StreamingSession session, std::vector<float> samples) override {
    co_return co_await feed(std::move(session), std::move(samples));
  }
  engine::adapter::EngineResult<engine::adapter::FeedResult> finish(engine::adapter::StreamingSession) override {
    co_return engine::adapter::FeedResult{};
  }
  platform::async::Async<void> abandonSession(engine::adapter::StreamingSession session) override {
    abandoned.push_back(session.id);
    co_return;
  }
  platform::async::Async<std::string> setLeftContext(engine::adapter::StreamingSession, std::string) override {
    co_return std::string("unused: scripted");
  }

  int opened = 0;
  std::size_t fed = 0;
  std::vector<std::string> languages, abandoned;

 private:
  std::vector<std::string> transcripts_;
};

TEST(HeardFlow, TheRecognisersAnswersEndEachBeatAndTheReadingIsEnrolled) {
  auto audio = std::make_shared<ScriptedAudio>();
  audio->tickSamples = 1920;
  audio->stopSamples = 16000;
  platform::NullAudioOutput output;
  platform::ManualClock clock;
  platform::MainQueue queue;
  ScriptedRecogniser recogniser({"It's a grain from the Andes, that's about it",
                                 "I'm going to say the word quinoa let's talk about quinoa for a second here's quinoa one more time"});
  std::vector<std::string> enrolled;
  int reported = 0;
  auto environment = testing::flowEnvironment(audio, output, recogniser, clock, queue.executor());
  environment.enrolled = [&](std::string language, std::string spelling) -> platform::async::Async<void> {
    enrolled.push_back(language + "/" + spelling);
    co_return;
  };
  auto flow = Flow::make(environment, {.language = "english", .spelling = "quinoa", .onChanged = [&] { ++reported; }, .dismiss = {}});
  const auto ticks = [&](int n) {
    for (int i = 0; i < n; ++i) {
      clock.advance(Flow::tick);
      queue.runPending();
    }
  };
  flow->appear();
  queue.runPending();
  audio->loud = 0.5f;
  ticks(2);
  EXPECT_EQ(flow->lexDesc(), "It's a grain from the Andes,") << "the first session's answer ended the description";
  ASSERT_EQ(flow->beat(), Beat::reading);
  ticks(1);
  audio->loud = 0;
  ticks(8);
  ASSERT_EQ(flow->beat(), Beat::done) << "the second session heard the whole passage";
  EXPECT_EQ(enrolled, std::vector<std::string>{"english/quinoa"}) << "the reading was handed over before done";
  EXPECT_EQ(recogniser.languages, (std::vector<std::string>{"english", "english"}));
  EXPECT_EQ(recogniser.abandoned, (std::vector<std::string>{"0", "1"})) << "each listening let go of its session";
  EXPECT_GT(recogniser.fed, 0u);
  clock.advance(Flow::closingWait);
  queue.runPending();
  EXPECT_EQ(reported, 1);
  flow->disappear();
  ticks(5);
}

TEST(FlowWords, SpokenWordsAreCountedInOrderSkippingAtMostTwo) {
  const std::vector<std::string> prompt{"I'm", "going", "to", "say", "the", "word", "quinoa"};
  struct Row {
    const char* transcript;
    int count;
  };
  const Row rows[] = {
      {"", 0},
      {"I'm going to say the word quinoa", 7},
      {"im going", 2},
      {"quinoa", 0},           // said out of order: nothing lit
      {"to say", 4},           // "to" is two words ahead: both skipped
      {"say", 0},              // three ahead: too far
      {"I, going... TO!", 3},  // punctuation and case do not matter
  };
  for (const Row& row : rows) EXPECT_EQ(Flow::spokenPromptCount(row.transcript, prompt), row.count) << row.transcript;
  EXPECT_EQ(Flow::spokenPromptCount("anything at all", {}), 0);
}

TEST(FlowWords, CarrierCoverageAndLetterRuns) {
  EXPECT_EQ(Flow::words("It's 2 B-or-not"), (std::vector<std::string>{"it", "s", "b", "or", "not"}));
  EXPECT_EQ(Flow::sentenceCoverage("going say", "I'm going to say the word", ""), 0.0);  // under 3 words
  EXPECT_EQ(Flow::sentenceCoverage("I'm going to say the word", "I'm going to say the word", ""), 1.0);
  EXPECT_EQ(Flow::sentenceCoverage("going say it loud", "I'm going to say the word", ""), 0.5);
  EXPECT_EQ(Flow::sentenceCoverage("one two three four", "", ""), 1.0);
  EXPECT_EQ(Flow::sentenceCoverage("one two three", "", ""), 0.0);
}

}  // namespace
}  // namespace tamsel::app::enrollment
