// The lessons followed through real gestures: keys through the tap drive a coordinator over real
// sessions, whose lesson events reach the real lessons model, which learns push-to-talk (hold,
// speak, let go), look-no-hands (tap, speak, tap), send-it (tap, speak, Return) and nevermind (tap,
// speak, Escape).
#include <atomic>

#include <gtest/gtest.h>

#include "app/coordination/tests/coordinator_rig.h"
#include "app/onboarding/lessons.h"

namespace tamsel::app::coordination {
namespace {

using namespace testing;
using namespace std::chrono_literals;
namespace KeyCodes = platform::event_tap::KeyCodes;

class Host final : public LessonHost {
 public:
  LessonKeys lessonKeys() const override { return {}; }
  bool modelLoaded() const override { return true; }
  std::weak_ptr<LessonHost> lessonHostHandle() override { return self; }
  std::shared_ptr<LessonHost> self{this, [](LessonHost*) {}};
};

struct LessonRig {
  CoordinatorRig rig;
  std::shared_ptr<platform::UserDefaults> standard = *platform::UserDefaults::openIn(rig.folder.path() / "lessons", "standard", rig.clock);
  Lessons lessons{{.standard = *standard, .main = rig.main.executor(), .clock = rig.clock, .textLog = {}, .openMainWindow = {}}};
  Host host;

  // The engine hears words only once the test speaks: a session's capture starts with the pre-roll
  // (the silence pushed while the last one ended), which must not show text before the gesture is
  // complete, as a real engine shows none within a tap.
  std::atomic<bool> spoken = false;

  LessonRig() {
    rig.lessons = [this](const LessonEvent& event) { lessons.observe(event); };
    rig.stt->update = [this](std::size_t fed) {
      return fed > 0 && spoken ? std::optional(partialUpdate("hello")) : std::nullopt;
    };
    rig.started();
  }
  ~LessonRig() { rig.lessons = {}; }
  std::shared_ptr<Session> speak() {
    spoken = true;
    return rig.speaking();
  }
  // Starts a gesture: no words until speak().
  void press() {
    spoken = false;
    rig.take(rig.lessonsSeen);
    EXPECT_FALSE(rig.inject(capture::testing::down(DictationKey::rightOption)));
  }
  // A tap (down and up at once) that locks hands-free, then the session's live text.
  // The speech is pushed once this session's route is up (an earlier session's does not count).
  std::shared_ptr<Session> tapAndSpeak() {
    const auto routes = routesUp();
    press();
    EXPECT_FALSE(rig.inject(capture::testing::up(DictationKey::rightOption)));
    EXPECT_TRUE(rig.pump([&] { return routesUp() > routes; }));
    return speak();
  }
  std::size_t routesUp() const {
    const auto calls = rig.presentation->callsSnapshot();
    return static_cast<std::size_t>(std::ranges::count(calls, std::string("setPhase(dictating)")));
  }
  // The session's completion, and the coordinator idle again before the next gesture.
  void ended(const std::shared_ptr<Session>& session) {
    ASSERT_TRUE(session);
    EXPECT_TRUE(rig.completion(session->id()));
    EXPECT_TRUE(rig.drive([&] {
      return rig.coordinator->hotkeyState().which() == Case::idle && rig.coordinator->finalizingSession() == nullptr;
    }));
  }
};

TEST(LessonGestures, HoldingAndTappingLearnTheirLessons) {
  LessonRig r;
  auto& lessons = r.lessons;

  lessons.start(LessonID::pushToTalk, r.host);
  r.press();
  auto held = r.speak();
  EXPECT_EQ(lessons.step(), 1) << "it heard you";
  r.rig.advance(310ms);
  EXPECT_FALSE(r.rig.inject(capture::testing::up(DictationKey::rightOption)));
  r.ended(held);
  EXPECT_TRUE(lessons.learned().contains(LessonID::pushToTalk));

  lessons.start(LessonID::lookNoHands, r.host);
  auto locked = r.tapAndSpeak();
  EXPECT_EQ(lessons.step(), 2);
  EXPECT_TRUE(r.rig.inject(capture::testing::down(DictationKey::rightOption)));
  EXPECT_TRUE(r.rig.inject(capture::testing::up(DictationKey::rightOption)));
  r.ended(locked);
  EXPECT_TRUE(lessons.learned().contains(LessonID::lookNoHands));
  EXPECT_EQ(r.standard->stringArrayForKey(Lessons::learnedKey), (std::vector<std::string>{"lookNoHands", "pushToTalk"}));
  r.rig.stop();
}

// A rig's microphone speaks for a few dictations: Return and Escape on a rig of their own.
TEST(LessonGestures, ReturnSendsAndEscapeThrowsAway) {
  LessonRig r;
  auto& lessons = r.lessons;
  lessons.start(LessonID::sendIt, r.host);
  auto sent = r.tapAndSpeak();
  EXPECT_TRUE(r.rig.press(KeyCodes::returnKey));
  r.ended(sent);
  EXPECT_TRUE(lessons.learned().contains(LessonID::sendIt));

  lessons.start(LessonID::nevermind, r.host);
  auto thrown = r.tapAndSpeak();
  EXPECT_EQ(lessons.step(), 2);
  EXPECT_TRUE(r.rig.press(KeyCodes::escape));
  r.ended(thrown);
  EXPECT_TRUE(lessons.learned().contains(LessonID::nevermind));
  EXPECT_EQ(r.standard->stringArrayForKey(Lessons::learnedKey), (std::vector<std::string>{"nevermind", "sendIt"}));
  r.rig.stop();
}

}  // namespace
}  // namespace tamsel::app::coordination
