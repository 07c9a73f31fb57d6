#include <gtest/gtest.h>

#include "app/main_window/overview_problem.h"
#include "app/state/tests/state_test_support.h"

namespace tamsel::app::main_window {
namespace {

using Kind = OverviewProblem::Kind;
using Mic = MicrophoneAuthorization;
using Trust = AccessibilityTrust;

class ProblemTest : public testing::StateFixture {
 protected:
  void SetUp() override { state = makeState(); }
  std::shared_ptr<AppState> state;
};

TEST_F(ProblemTest, TheFirstRuleThatAppliesWins) {
  struct Case {
    const char* name;
    bool modelError;
    RuntimeReadiness readiness;
    bool onboarded;
    bool imeEnabled;
    bool device;
    std::optional<Kind> problem;
  } cases[] = {
      {"a model error over every missing permission", true, {Mic::denied, Trust::notTrusted, true, true}, true, false, false,
       Kind::modelFailed},
      {"before the runtime reports: nothing, even without devices", false, {}, true, false, false, std::nullopt},
      {"setup not complete holds the permissions back", false, {Mic::denied, Trust::notTrusted, true, true}, false, false, true,
       std::nullopt},
      {"microphone first", false, {Mic::notDetermined, Trust::notTrusted, true, true}, true, false, true, Kind::microphoneAccess},
      {"restricted is not granted", false, {Mic::restricted, Trust::trusted, true, true}, true, true, true, Kind::microphoneAccess},
      {"unknown microphone with known trust", false, {Mic::unknown, Trust::trusted, true, true}, true, true, true,
       Kind::microphoneAccess},
      {"accessibility before the input source", false, {Mic::authorized, Trust::notTrusted, true, true}, true, false, true,
       Kind::accessibilityAccess},
      {"the input source", false, {Mic::authorized, Trust::trusted, true, true}, true, false, true, Kind::inputSourceDisconnected},
      {"no microphone at any time", false, {Mic::denied, Trust::notTrusted, true, true}, false, false, false, Kind::noMicrophone},
      {"all well", false, {Mic::authorized, Trust::trusted, true, true}, true, true, true, std::nullopt},
  };
  for (const Case& c : cases) {
    state->setModelStatus(c.modelError ? ModelStatus::error("weights missing") : ModelStatus::loaded());
    state->setServiceReadiness(c.readiness);
    state->setOnboardingCompleted(c.onboarded);
    state->setInputMethodEnabled(c.imeEnabled);
    capture::InputDeviceInfo mic;
    mic.uid = "mic";
    mic.name = "Mic";
    state->setAvailableInputDevices(c.device ? std::vector<capture::InputDeviceInfo>{mic} : std::vector<capture::InputDeviceInfo>{});
    const auto problem = OverviewProblem::current(*state);
    EXPECT_EQ(problem ? std::optional(problem->kind) : std::nullopt, c.problem) << c.name;
  }
  state->setModelStatus(ModelStatus::error("weights missing"));
  const auto failed = OverviewProblem::current(*state);
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->title(), "The model didn’t load");
  EXPECT_EQ(failed->detail(), "weights missing");
  EXPECT_EQ(failed->actionTitle(), "Try again");
  EXPECT_EQ((OverviewProblem{Kind::noMicrophone, {}}.actionTitle()), "Fix…");
}

TEST_F(ProblemTest, FixesOpenTheSetupTheAudioPageOrReloadThePack) {
  OverviewProblem{Kind::accessibilityAccess, {}}.fix(*state, onboarding);
  EXPECT_EQ(onboarding.presented, std::vector<OnboardingStep>{OnboardingStep::permissions});
  OverviewProblem{Kind::noMicrophone, {}}.fix(*state, onboarding);
  EXPECT_EQ(navigator.target, "audio");

  backend->failure = RuntimeCommandError::notReady("no pack");
  OverviewProblem{Kind::modelFailed, "x"}.fix(*state, onboarding);
  driven.settle();
  EXPECT_NE(std::ranges::find(backend->commands, "reloadActivePack"), backend->commands.end());
  ASSERT_FALSE(textLines.empty());
  EXPECT_TRUE(textLines.back().starts_with("SERVICE: failed to reload active pack: ")) << textLines.back();
}

}  // namespace
}  // namespace tamsel::app::main_window
