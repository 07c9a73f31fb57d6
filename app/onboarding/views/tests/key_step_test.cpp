// The key step's pick on the manual clock with the keyboard's flags set by the test: which key a
// flag set names, a candidate held for a second becoming the only dictation key (stored, logged)
// and the move on after its release, and the holds that pick nothing. Then the step's view.
#include <gtest/gtest.h>

#include "app/main_window/dictation_key_row.h"
#include "app/onboarding/views/key_step.h"
#include "app/onboarding/views/setup_flow.h"
#include "app/state/tests/state_test_support.h"
#include "platform/sim/desk_types.h"
#include "platform/ui/testing/view_test_kit.h"

namespace tamsel::app::onboarding_views {
namespace {

using S = OnboardingStep;
using K = common::DictationKey;
using namespace std::chrono_literals;
namespace Flags = platform::sim::EventFlags;
namespace kit = platform::ui::testing;

TEST(KeyStepPick, TheHeldKeyIsTheFirstCandidateWhoseBitIsSet) {
  struct Case {
    std::uint64_t flags;
    std::optional<K> key;
  };
  const Case cases[] = {
      {Flags::option | Flags::deviceRightOption, K::rightOption},
      {Flags::command | Flags::deviceRightCommand, K::rightCommand},
      {Flags::control | Flags::deviceLeftControl, K::leftControl},
      {Flags::secondaryFunction, K::function},
      {Flags::deviceRightOption | Flags::deviceLeftControl, K::rightOption},  // both: the first in the table
      {Flags::option | Flags::control | Flags::shift, std::nullopt},           // left Option, right Control, Shift
      {0, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(SetupFlow::heldKey(c.flags), c.key) << std::hex << c.flags;
}

class KeyStepTest : public testing::StateFixture {
 protected:
  void SetUp() override {
    state = makeState();
    testing::grant(*state, MicrophoneAuthorization::authorized, true);
  }
  void TearDown() override { common::DictationKeys::setPickingOverride(std::nullopt); }
  std::unique_ptr<SetupFlow> make(S step = S::dictationKey) {
    auto flow = std::make_unique<SetupFlow>(
        *state, step,
        SetupFlow::Hooks{.finish = {},
                         .openMainWindow = {},
                         .textLog = [this](std::string_view l) { textLines.emplace_back(l); },
                         .logOut = {},
                         .setHearing = {},
                         .changed = [this] { ++changes; },
                         .later = [this](std::chrono::milliseconds delay, std::function<void()> work) {
                           clock.wakeAt(clock.now() + delay, [this, work] { driven.main.executor().post(work); });
                         },
                         .modifierFlags = [this] { return flags; }});
    flow->shown();
    return flow;
  }
  // The key goes down with its flags (as the hotkey monitor reports it through the state) or up.
  void hold(std::uint64_t down) {
    flags = down;
    state->setDictationKeyDown(true);
  }
  void release() {
    flags = 0;
    state->setDictationKeyDown(false);
  }
  void pass(std::chrono::milliseconds time) {
    clock.advance(time);
    driven.settle();
  }
  bool logged(std::string_view line) const { return std::ranges::find(textLines, line) != textLines.end(); }
  std::string stored() const { return shared->stringForKey(common::DictationKeys::chosenKey).value_or(""); }

  std::shared_ptr<AppState> state;
  std::uint64_t flags = 0;
  int changes = 0;
};

TEST_F(KeyStepTest, AKeyHeldForASecondIsPickedAndItsReleaseMovesOn) {
  state->setDictationKeys({K::rightCommand, K::leftControl});  // an earlier choice of two
  auto flow = make();
  hold(Flags::option | Flags::deviceRightOption | Flags::control | Flags::deviceLeftControl);
  EXPECT_EQ(flow->pickingKey(), K::rightOption);
  EXPECT_EQ(flow->holdProgress(), 1);
  pass(999ms);
  EXPECT_FALSE(flow->hotkeySeen());
  pass(1ms);
  EXPECT_TRUE(flow->hotkeySeen());
  EXPECT_EQ(state->dictationKeys(), std::vector<K>{K::rightOption});
  EXPECT_EQ(stored(), "rightOption");
  EXPECT_TRUE(logged("SETUP: dictation key picked: AltGr"));
  EXPECT_FALSE(common::DictationKeys::pickingOverride());
  EXPECT_TRUE(flow->stepReady());
  EXPECT_EQ(flow->step(), S::dictationKey);  // still held: the step stays

  hold(Flags::command | Flags::deviceRightCommand);  // another key while picked: nothing
  EXPECT_EQ(state->dictationKeys(), std::vector<K>{K::rightOption});
  release();
  EXPECT_EQ(flow->holdProgress(), 0);
  EXPECT_FALSE(flow->pickingKey());
  EXPECT_TRUE(logged("ONBOARDING: dictationKey done, moving on"));
  pass(799ms);
  EXPECT_EQ(flow->step(), S::dictationKey);
  EXPECT_TRUE(flow->primaryEnabled());
  pass(1ms);
  EXPECT_EQ(flow->step(), S::logout);
  // The step it came to by itself holds its primary button for a moment, then lets it take clicks.
  EXPECT_TRUE(flow->stepReady());
  EXPECT_FALSE(flow->primaryEnabled());
  pass(SetupFlow::arrivalPause - 1ms);
  EXPECT_FALSE(flow->primaryEnabled());
  pass(1ms);
  EXPECT_TRUE(flow->primaryEnabled());
  // A move by hand ends a pause at once; coming back by hand has none.
  flow->go(-1);
  flow->go(1);
  EXPECT_TRUE(flow->primaryEnabled());
}

TEST_F(KeyStepTest, HoldsThatPickNothing) {
  struct Case {
    const char* what;
    std::uint64_t flags;
    bool trusted;
    std::chrono::milliseconds held;
    bool backFirst;  // Back pressed during the hold
  };
  const Case cases[] = {
      {"too short", Flags::control | Flags::deviceLeftControl, true, 600ms, false},
      {"not a candidate", Flags::shift, true, 2000ms, false},
      {"no Accessibility", Flags::deviceRightOption, false, 2000ms, false},
      {"back during the hold", Flags::deviceRightOption, true, 2000ms, true},
  };
  for (const auto& c : cases) {
    textLines.clear();
    state->setDictationKeys({K::rightCommand});
    testing::grant(*state, MicrophoneAuthorization::authorized, c.trusted);
    auto flow = make();
    hold(c.flags);
    if (c.backFirst) flow->go(-1);
    pass(c.held);
    release();
    pass(1000ms);
    EXPECT_FALSE(flow->hotkeySeen()) << c.what;
    EXPECT_EQ(state->dictationKeys(), std::vector<K>{K::rightCommand}) << c.what;
    EXPECT_EQ(flow->holdProgress(), 0) << c.what;
    EXPECT_FALSE(std::ranges::any_of(textLines, [](const std::string& l) { return l.starts_with("SETUP: dictation key picked"); }))
        << c.what;
    EXPECT_NE(flow->step(), S::logout) << c.what;
  }
}

TEST_F(KeyStepTest, ComingBackAfterAPickMovesOnWithThePickedKey) {
  auto flow = make();
  hold(Flags::secondaryFunction);
  pass(1000ms);
  EXPECT_EQ(state->dictationKeys(), std::vector<K>{K::function});
  flow->go(-1);  // to permissions before letting go
  release();
  pass(1000ms);
  EXPECT_EQ(flow->step(), S::permissions);
  flow->go(1);
  ASSERT_EQ(flow->step(), S::dictationKey);
  EXPECT_FALSE(common::DictationKeys::pickingOverride());  // the picked key only
  EXPECT_TRUE(flow->stepReady());
  hold(Flags::secondaryFunction);
  release();
  pass(800ms);
  EXPECT_EQ(flow->step(), S::logout);
}

TEST_F(KeyStepTest, TheStepsViewFillsTheHeldKeyAndConfirmsThePick) {
  kit::app();
  auto flow = make();
  KeyStep view(*state, *flow);
  view.resize(600, 220);
  view.show();
  hold(Flags::deviceRightOption);
  view.follow();
  EXPECT_EQ(flow->pickingKey(), K::rightOption);
  EXPECT_FALSE(kit::isShown(*kit::find<QWidget>(view, "keySeen")));
  pass(1000ms);
  view.follow();
  kit::settle();
  EXPECT_EQ(kit::shownText(*kit::find<QWidget>(view, "keySeen")), QString("✓ Tamsel sees ") + common::label(K::rightOption).data() + ".");
  kit::snapshot(view, "onboarding_views", "key_step_picked");
}

}  // namespace
}  // namespace tamsel::app::onboarding_views
