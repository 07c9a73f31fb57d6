#include "app/onboarding/lessons.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "platform/async/main_actor.h"
#include "platform/testing/temp_folder.h"

namespace tamsel::app {
namespace {

using namespace std::chrono_literals;
using Kind = LessonEvent::Kind;
using Start = LessonEvent::Start;
using Strings = std::vector<std::string>;

const LessonEvent tap = LessonEvent::started(Start::tap);
const LessonEvent hold = LessonEvent::started(Start::hold);
const LessonEvent listening = LessonEvent::started(Start::alwaysListening);
const LessonEvent spoke = LessonEvent::of(Kind::spoke);
const LessonEvent commit = LessonEvent::committed(false);
const LessonEvent send = LessonEvent::committed(true);
const LessonEvent cancelled = LessonEvent::of(Kind::cancelled);
const LessonEvent continued = LessonEvent::of(Kind::continued);
const LessonEvent switched = LessonEvent::of(Kind::switchedToHandsFree);
const LessonEvent stopped = LessonEvent::of(Kind::stoppedListening);

// An application model that answers what the test sets.
class Host final : public LessonHost {
 public:
  LessonKeys lessonKeys() const override { return keys; }
  bool modelLoaded() const override { return loaded; }
  std::weak_ptr<LessonHost> lessonHostHandle() override { return self; }
  LessonKeys keys;
  bool loaded = true;
  std::shared_ptr<LessonHost> self{this, [](LessonHost*) {}};
};

class LessonsTest : public ::testing::Test {
 protected:
  std::unique_ptr<Lessons> make() {
    auto lessons = std::make_unique<Lessons>(Lessons::Surroundings{
        .standard = *standard,
        .main = main.executor(),
        .clock = clock,
        .textLog = [this](std::string_view line) { log.emplace_back(line); },
        .openMainWindow = [this](std::string_view reason) { opened.emplace_back(reason); }});
    lessons->addObserver([this] { ++told; });
    return lessons;
  }
  void TearDown() override { main.runPending(); }
  void pause() {
    main.runPending();  // the pause's sleep starts
    clock.advance(Lessons::learnedPause);
    main.runPending();
  }
  bool logged(std::string_view line) const { return std::ranges::find(log, line) != log.end(); }

  platform::testing::TempFolder folder{"lessons"};
  platform::ManualClock clock;
  platform::MainQueue queue;
  platform::async::MainActor main{queue};
  std::shared_ptr<platform::UserDefaults> standard = *platform::UserDefaults::openIn(folder.path(), "org.tamsel.Tamsel", clock);
  Host host;
  Strings log, opened;
  int told = 0;
};

TEST(LessonCatalogue, HasSevenLessonsWithTheirStepCountsAndNames) {
  const std::vector<std::size_t> counts = {2, 3, 3, 3, 4, 3, 4};
  for (LessonID lesson : allLessons) {
    EXPECT_EQ(steps(lesson).size(), counts[static_cast<std::size_t>(lesson)]) << rawValue(lesson);
    EXPECT_EQ(lessonNamed(rawValue(lesson)), lesson);
  }
  EXPECT_EQ(lessonNamed("PushToTalk"), std::nullopt);
  EXPECT_EQ(title(LessonID::sendIt), "Send it!");
  EXPECT_EQ(lessonSlot(0), "\U000F0000");
  EXPECT_EQ(lessonSlot(2), "\U000F0002");
  // Slots carry their keycaps: ceoMode's description has Shift, the dictation key and Return.
  const LessonSentence ceo = description(LessonID::ceoMode);
  EXPECT_EQ(ceo.text, lessonSlot(0) + " and tap " + lessonSlot(1) + ": speech follows focus, " + lessonSlot(2) + " sends.");
  EXPECT_EQ(ceo.slots, (std::vector<std::vector<LessonKey>>{{LessonKey::shift}, {LessonKey::dictationKey}, {LessonKey::returnKey}}));
  EXPECT_EQ(description(LessonID::yesAnd).slots.front(), (std::vector<LessonKey>{LessonKey::shift, LessonKey::returnKey}));
}

// One row per sequence: the lesson, the events in order, then the step, the hint and whether the
// lesson was learned.
struct Sequence {
  LessonID lesson;
  std::vector<LessonEvent> events;
  int step;
  std::optional<std::string> hint;
  bool learned;
};

TEST_F(LessonsTest, SequencesAdvanceRestartWithTheirHintsOrLearn) {
  const std::string endedEarly = "That ended before Tamsel heard you. Tap AltGr, then talk.";
  const std::vector<Sequence> table = {
      // The gestures each lesson teaches learn it.
      {LessonID::pushToTalk, {spoke, commit}, 2, std::nullopt, true},
      {LessonID::lookNoHands, {tap, spoke, commit}, 3, std::nullopt, true},
      {LessonID::nevermind, {tap, spoke, cancelled}, 3, std::nullopt, true},
      {LessonID::sendIt, {tap, spoke, send}, 3, std::nullopt, true},
      {LessonID::yesAnd, {tap, spoke, continued, send}, 4, std::nullopt, true},
      {LessonID::holdThatThought, {spoke, switched, commit}, 3, std::nullopt, true},
      {LessonID::ceoMode, {listening, spoke, continued, stopped}, 4, std::nullopt, true},
      {LessonID::ceoMode, {listening, spoke, send, stopped}, 4, std::nullopt, true},
      // A hold that ended at step 0: the tap hint with the key, back to the start.
      {LessonID::lookNoHands, {commit}, 0, endedEarly, false},
      {LessonID::lookNoHands, {tap, commit}, 0, endedEarly, false},
      {LessonID::pushToTalk, {commit}, 0, "You let go before Tamsel heard anything. Keep holding AltGr while you talk.", false},
      // A tap where the lesson wants a hold: the step stays.
      {LessonID::pushToTalk, {spoke, tap}, 1, "That was a tap: it starts hands-free. Here, hold AltGr while you talk.", false},
      {LessonID::lookNoHands, {hold}, 0, "Holding is push-to-talk. Here, tap AltGr once and let go: Tamsel keeps listening.", false},
      {LessonID::ceoMode, {hold}, 0, std::nullopt, false},
      // Sent without Return, then a correct new start clears the hint.
      {LessonID::sendIt, {tap, spoke, commit}, 0, "That put the text in without sending it. This time, finish with Return.", false},
      {LessonID::sendIt, {tap, spoke, commit, tap}, 1, std::nullopt, false},
      // A correct start at a later step resumes after the first step, keeping the hint.
      {LessonID::lookNoHands, {tap, spoke, tap}, 1, std::nullopt, false},
      {LessonID::nevermind, {tap, spoke, send}, 0, "That put the text in. To throw a dictation away, press esc before it's in.", false},
      {LessonID::nevermind, {tap, cancelled}, 0, "That ended the dictation. Start again.", false},
      {LessonID::sendIt, {tap, cancelled}, 0, "That threw the dictation away. Start again.", false},
      // Speech, switches and continuations that complete nothing are ignored.
      {LessonID::sendIt, {spoke, continued, switched}, 0, std::nullopt, false},
  };
  for (const Sequence& row : table) {
    SCOPED_TRACE(std::string(rawValue(row.lesson)) + " after " + std::to_string(row.events.size()) + " events");
    standard->removeObject(Lessons::learnedKey);
    auto lessons = make();
    lessons->start(row.lesson, host);
    for (const LessonEvent& event : row.events) lessons->observe(event);
    EXPECT_EQ(lessons->step(), row.step);
    EXPECT_EQ(lessons->hint(), row.hint);
    EXPECT_EQ(lessons->learned().contains(row.lesson), row.learned);
    EXPECT_EQ(lessons->running(), row.lesson);  // a learned one too, during the pause
  }
}

TEST_F(LessonsTest, AnEndedDictationLogsItsStepAndGoesBackToTheStart) {
  host.keys.dictationKey = common::DictationKey::leftControl;
  auto lessons = make();
  lessons->start(LessonID::lookNoHands, host);
  EXPECT_EQ(opened, Strings{"lesson lookNoHands"});
  EXPECT_EQ(lessons->focusRequest(), 1);
  lessons->observe(commit);
  EXPECT_EQ(lessons->hint(), "That ended before Tamsel heard you. Tap left Ctrl, then talk.");
  EXPECT_EQ(log, (Strings{"LESSON: start lookNoHands",
                          "LESSON: lookNoHands: committed(submit: false) at step 1; back to the start"}));
}

TEST_F(LessonsTest, ALearnedLessonMovesOnAfterThePauseToTheNextUnlearnedOne) {
  auto lessons = make();
  lessons->start(LessonID::pushToTalk, host);
  lessons->observe(spoke);
  lessons->observe(commit);
  EXPECT_TRUE(logged("LESSON: learned pushToTalk"));
  EXPECT_EQ(standard->stringArrayForKey(Lessons::learnedKey), Strings{"pushToTalk"});
  // During the pause every step shows done and events are ignored.
  main.runPending();
  clock.advance(1100ms);
  main.runPending();
  lessons->observe(cancelled);
  EXPECT_EQ(lessons->running(), LessonID::pushToTalk);
  EXPECT_EQ(lessons->step(), 2);
  clock.advance(100ms);
  main.runPending();
  EXPECT_EQ(lessons->running(), LessonID::lookNoHands);
  EXPECT_EQ(lessons->step(), 0);
  EXPECT_TRUE(logged("LESSON: on to lookNoHands"));
  // Moving on neither reopens the window nor asks for the focus again.
  EXPECT_EQ(opened.size(), 1u);
  EXPECT_EQ(lessons->focusRequest(), 1);

  // Learning sendIt first moves on to yesAnd, not back to lookNoHands; after ceoMode nothing follows.
  lessons->start(LessonID::sendIt, host);
  for (auto event : {tap, spoke, send}) lessons->observe(event);
  pause();
  EXPECT_EQ(lessons->running(), LessonID::yesAnd);
  lessons->start(LessonID::ceoMode, host);
  for (auto event : {listening, spoke, continued, stopped}) lessons->observe(event);
  pause();
  EXPECT_EQ(lessons->running(), std::nullopt);
  EXPECT_TRUE(lessons->steps().empty());
}

TEST_F(LessonsTest, APauseLeavesALessonStoppedOrRestartedMeanwhileAlone) {
  auto lessons = make();
  lessons->start(LessonID::pushToTalk, host);
  lessons->observe(spoke);
  lessons->observe(commit);
  lessons->stop();
  EXPECT_TRUE(logged("LESSON: stopped pushToTalk at step 3"));
  pause();
  EXPECT_EQ(lessons->running(), std::nullopt);
  // Restarting the learned lesson within the pause keeps it running.
  lessons->start(LessonID::pushToTalk, host);
  lessons->observe(spoke);
  lessons->observe(commit);
  main.runPending();
  lessons->start(LessonID::pushToTalk, host);
  pause();
  EXPECT_EQ(lessons->running(), LessonID::pushToTalk);
  EXPECT_EQ(lessons->step(), 0);
}

TEST_F(LessonsTest, WithoutTheApplicationModelALearnedLessonEndsAndHintsHaveNoKey) {
  auto lessons = make();
  lessons->start(LessonID::pushToTalk, host);
  host.self.reset();
  lessons->observe(commit);
  EXPECT_EQ(lessons->hint(), "You let go before Tamsel heard anything. Keep holding  while you talk.");
  lessons->observe(spoke);
  lessons->observe(commit);
  pause();
  EXPECT_EQ(lessons->running(), std::nullopt);
}

TEST_F(LessonsTest, LearnedWelcomedAndDismissedPersistAndUnknownNamesAreDropped) {
  (void)standard->set(platform::DefaultsArray{"sendIt", "nope", 4, "pushToTalk"}, Lessons::learnedKey);
  (void)standard->set("nope", Lessons::nudgeDismissedKey);
  {
    auto lessons = make();
    EXPECT_EQ(lessons->learned(), (std::set<LessonID>{LessonID::pushToTalk, LessonID::sendIt}));
    EXPECT_EQ(lessons->nudgeDismissed(), std::nullopt);
    EXPECT_FALSE(lessons->welcomed());
    EXPECT_EQ(lessons->next(), LessonID::lookNoHands);
    EXPECT_EQ(lessons->nudge(), LessonID::lookNoHands);
    // The dismissed nudge hides only that lesson: once learned, the next one is nudged.
    lessons->dismissNudge();
    EXPECT_EQ(lessons->nudge(), std::nullopt);
    EXPECT_EQ(standard->stringForKey(Lessons::nudgeDismissedKey), "lookNoHands");
    lessons->start(LessonID::lookNoHands, host);
    EXPECT_EQ(lessons->nudge(), std::nullopt);  // none while a lesson runs
    for (auto event : {tap, spoke, commit}) lessons->observe(event);
    lessons->stop();
    EXPECT_EQ(lessons->nudge(), LessonID::nevermind);
    lessons->learnAll();
  }
  auto again = make();
  EXPECT_EQ(again->learned().size(), 7u);
  EXPECT_TRUE(again->welcomed());
  EXPECT_EQ(again->next(), std::nullopt);
  EXPECT_EQ(again->nudge(), std::nullopt);
  EXPECT_EQ(standard->stringArrayForKey(Lessons::learnedKey),
            (Strings{"ceoMode", "holdThatThought", "lookNoHands", "nevermind", "pushToTalk", "sendIt", "yesAnd"}));
  EXPECT_EQ(again->nudgeDismissed(), LessonID::lookNoHands);
  again->dismissNudge();  // nothing left to nudge: the key goes
  EXPECT_EQ(standard->objectForKey(Lessons::nudgeDismissedKey), std::nullopt);
}

TEST_F(LessonsTest, AfterSetupTheFirstLessonWaitsForTheModel) {
  auto lessons = make();
  host.loaded = false;
  lessons->beginAfterSetup(host);
  EXPECT_TRUE(lessons->welcomed());
  EXPECT_TRUE(lessons->startWhenModelReady());
  EXPECT_EQ(lessons->running(), std::nullopt);
  EXPECT_TRUE(logged("LESSON: pushToTalk starts once the model is here"));
  // A lesson started meanwhile keeps the start pending.
  lessons->start(LessonID::sendIt, host);
  lessons->modelReady(host);
  EXPECT_EQ(lessons->running(), LessonID::sendIt);
  EXPECT_TRUE(lessons->startWhenModelReady());
  lessons->stop();
  lessons->modelReady(host);
  EXPECT_EQ(lessons->running(), LessonID::pushToTalk);
  EXPECT_FALSE(lessons->startWhenModelReady());
  // Only once.
  lessons->stop();
  lessons->modelReady(host);
  EXPECT_EQ(lessons->running(), std::nullopt);

  // Loaded already: at once. All learned: nothing.
  auto loaded = make();
  host.loaded = true;
  loaded->beginAfterSetup(host);
  EXPECT_EQ(loaded->running(), LessonID::pushToTalk);
  loaded->learnAll();
  loaded->stop();
  auto none = make();
  none->beginAfterSetup(host);
  EXPECT_EQ(none->running(), std::nullopt);
  EXPECT_FALSE(none->startWhenModelReady());
}

TEST_F(LessonsTest, APreviewShowsAStepWithoutLoggingOrOpening) {
  auto lessons = make();
  lessons->preview(LessonID::yesAnd, 9);
  EXPECT_EQ(lessons->running(), LessonID::yesAnd);
  EXPECT_EQ(lessons->step(), 4);
  EXPECT_TRUE(log.empty());
  EXPECT_TRUE(opened.empty());
  EXPECT_GT(told, 0);
}

}  // namespace
}  // namespace tamsel::app
