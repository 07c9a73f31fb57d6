#include "app/onboarding/views/setup_flow.h"

#include <gtest/gtest.h>

#include "app/onboarding/views/window_onboarding_controller.h"
#include "app/state/tests/state_test_support.h"
#include "common/dictation_key.h"

namespace tamsel::app::onboarding_views {
namespace {

using S = OnboardingStep;
using Mic = MicrophoneAuthorization;

class SetupFlowTest : public testing::StateFixture {
 protected:
  void SetUp() override { state = makeState(); }
  void grant(Mic microphone, bool trusted) { testing::grant(*state, microphone, trusted); }
  std::unique_ptr<SetupFlow> make(S step) {
    auto flow = std::make_unique<SetupFlow>(*state, step,
                                            SetupFlow::Hooks{.finish = [this] { ++finished; state->setSetupRequest(std::nullopt); },
                                                             .openMainWindow = [this](std::string_view r) { opened.emplace_back(r); },
                                                             .textLog = [this](std::string_view l) { textLines.emplace_back(l); },
                                                             .logOut = [this] { ++logOuts; },
                                                             .setHearing = [this](bool on) { hearing = on; },
                                                             .changed = {}});
    flow->shown();
    return flow;
  }
  bool logged(std::string_view line) const { return std::ranges::find(textLines, line) != textLines.end(); }

  std::shared_ptr<AppState> state;
  std::vector<std::string> opened;
  int finished = 0;
  int logOuts = 0;
  bool hearing = false;
};

TEST_F(SetupFlowTest, TheKeyStepListensToAllFourKeysUntilLeft) {
  using K = common::DictationKey;
  grant(Mic::authorized, true);
  auto flow = make(S::dictationKey);
  EXPECT_TRUE(hearing);
  EXPECT_EQ(common::DictationKeys::pickingOverride(),
            (common::DictationKeyList{K::rightOption, K::rightCommand, K::leftControl, K::function}));
  flow->go(-1);
  EXPECT_FALSE(hearing);
  EXPECT_FALSE(common::DictationKeys::pickingOverride());

  // After a pick, coming back listens to the chosen key only.
  flow->setHotkeySeen(true);
  flow->go(1);
  ASSERT_EQ(flow->step(), S::dictationKey);
  EXPECT_TRUE(hearing);
  EXPECT_FALSE(common::DictationKeys::pickingOverride());
  flow.reset();
  EXPECT_FALSE(hearing);
}

TEST_F(SetupFlowTest, MovesWithTheSkipAndAccessibilityRules) {
  struct Case {
    const char* what;
    S from;
    int offset;
    Mic microphone;
    bool trusted;
    bool imeOn;
    S to;
    const char* line;
  };
  const Case cases[] = {
      {"welcome on", S::welcome, 1, Mic::denied, false, false, S::languages, nullptr},
      {"back from welcome", S::welcome, -1, Mic::authorized, true, true, S::welcome, nullptr},
      {"languages, a grant missing", S::languages, 1, Mic::denied, true, true, S::permissions, nullptr},
      {"languages, all granted", S::languages, 1, Mic::authorized, true, true, S::dictationKey,
       "ONBOARDING: skipping permissions, already done"},
      {"languages, input method off", S::languages, 1, Mic::authorized, true, false, S::permissions, nullptr},
      {"permissions on, untrusted", S::permissions, 1, Mic::authorized, false, true, S::permissions,
       "ONBOARDING: accessibility off; permissions instead of the key step"},
      {"back from logout, untrusted", S::logout, -1, Mic::authorized, false, true, S::permissions,
       "ONBOARDING: accessibility off; permissions instead of the key step"},
      {"back from logout, trusted", S::logout, -1, Mic::authorized, true, true, S::dictationKey, nullptr},
      {"back from the key step", S::dictationKey, -1, Mic::authorized, true, true, S::permissions, nullptr},
      {"key step on", S::dictationKey, 1, Mic::authorized, true, true, S::logout, nullptr},
  };
  for (const Case& c : cases) {
    textLines.clear();
    grant(c.microphone, c.trusted);
    inputMethod.enabledWhenRefreshed = c.imeOn;
    auto flow = make(c.from);
    flow->go(c.offset);
    EXPECT_EQ(flow->step(), c.to) << c.what;
    if (c.line) {
      EXPECT_TRUE(logged(c.line)) << c.what;
    }
    EXPECT_GE(state->onboardingReached(), c.to) << c.what;
  }
  // The skipped step counts as reached (stored in its number).
  EXPECT_EQ(standard->integerForKey("onboarding.reached"), 6);
}

TEST_F(SetupFlowTest, ReadinessAndThePrimaryLabelPerStepAndGrant) {
  struct Case {
    S step;
    Mic microphone;
    bool trusted;
    bool imeOn;
    bool hotkeySeen;
    bool languages;
    bool ready;
    const char* label;
  };
  const Case cases[] = {
      {S::welcome, Mic::denied, false, false, false, false, true, "Let's get it done"},
      {S::languages, Mic::denied, false, false, false, true, true, "Continue"},
      {S::languages, Mic::denied, false, false, false, false, false, "Continue"},
      {S::permissions, Mic::authorized, true, true, false, true, true, "Continue"},
      {S::permissions, Mic::notDetermined, true, true, false, true, false, "Continue"},
      {S::permissions, Mic::authorized, false, true, false, true, false, "Continue"},
      {S::permissions, Mic::authorized, true, false, false, true, false, "Continue"},
      {S::dictationKey, Mic::denied, true, false, true, true, true, "Continue"},
      {S::dictationKey, Mic::authorized, true, true, false, true, false, "Continue"},
      {S::logout, Mic::denied, false, false, false, false, true, "Finish setup"},
  };
  for (const Case& c : cases) {
    grant(c.microphone, c.trusted);
    inputMethod.enabledWhenRefreshed = c.imeOn;
    state->setSelectedLanguages(c.languages ? std::vector<std::string>{"English"} : std::vector<std::string>{});
    auto flow = make(c.step);
    flow->setHotkeySeen(c.hotkeySeen);
    EXPECT_EQ(flow->stepReady(), c.ready) << name(c.step) << " " << static_cast<int>(c.microphone);
    EXPECT_EQ(flow->primaryLabel(), c.label) << name(c.step);
  }
  inputMethod.logoutNeeded = true;
  EXPECT_EQ(make(S::logout)->primaryLabel(), "Log Out…");
}

TEST_F(SetupFlowTest, TheLastStepFinishesOrAsksToLogOut) {
  state->setSetupRequest(SetupRequest::fresh(S::logout));
  inputMethod.logoutNeeded = true;
  auto flow = make(S::logout);
  flow->go(1);
  EXPECT_EQ(logOuts, 1);
  EXPECT_EQ(flow->step(), S::logout);
  EXPECT_FALSE(state->onboardingCompleted());

  inputMethod.logoutNeeded = false;
  flow->go(1);
  EXPECT_TRUE(state->onboardingCompleted());
  EXPECT_TRUE(standard->boolForKey("onboarding.completed"));
  EXPECT_FALSE(state->setupRequest());
  EXPECT_EQ(opened, std::vector<std::string>{"setup finished"});
  EXPECT_TRUE(lessons.welcomed());  // the lessons began: the welcome is answered
  EXPECT_TRUE(lessons.startWhenModelReady());
}

TEST_F(SetupFlowTest, FollowsTheGrantsWhileShown) {
  grant(Mic::notDetermined, false);
  auto flow = make(S::permissions);
  EXPECT_FALSE(state->overviewMeterShown());
  grant(Mic::authorized, false);
  EXPECT_TRUE(state->overviewMeterShown());
  grant(Mic::authorized, true);
  EXPECT_EQ(opened, (std::vector<std::string>{"setup: microphone allowed", "setup: accessibility granted"}));

  inputMethod.enabledWhenRefreshed = true;
  flow->go(1);
  ASSERT_EQ(flow->step(), S::dictationKey);
  EXPECT_FALSE(state->overviewMeterShown());
  grant(Mic::authorized, false);
  EXPECT_EQ(flow->step(), S::permissions);
  EXPECT_TRUE(logged("ONBOARDING: accessibility off on the key step; back to permissions"));
}

TEST_F(SetupFlowTest, PresentingKeepsAPendingRequest) {
  std::vector<std::string> reasons;
  WindowOnboardingController controller([&](std::string_view reason) { reasons.emplace_back(reason); });
  controller.present(*state, S::welcome);
  const auto first = state->setupRequest();
  ASSERT_TRUE(first);
  controller.present(*state, S::permissions);
  EXPECT_EQ(state->setupRequest(), first);
  EXPECT_EQ(reasons, (std::vector<std::string>{"setup at welcome", "setup at welcome"}));
  state->setSetupRequest(std::nullopt);
  controller.present(*state, S::permissions);
  EXPECT_NE(state->setupRequest()->id, first->id);
  EXPECT_EQ(reasons.back(), "setup at permissions");
}

}  // namespace
}  // namespace tamsel::app::onboarding_views
