// Start-up: every setting read back by a new state over the same stores, the migration from the
// standard store, and the loading rules for odd stored values.
#include "app/state/tests/state_test_support.h"

namespace tamsel::app::testing {
namespace {

using common::DictationKey;
using platform::DefaultsValue;
using Strings = std::vector<std::string>;

class LoadTest : public StateFixture {};

TEST_F(LoadTest, ANewStateReadsBackEverySetting) {
  {
    auto state = makeState();
    state->setDictationKeys({DictationKey::leftControl, DictationKey::function});
    state->setHandsFreeSwitch(DictationKey::rightOption);
    state->setSelectedModel("qwen06b");
    state->setPreferredLanguage("German");
    state->setSelectedLanguages({"German", "English"});
    state->setChunkSizeSec(0.75f);
    state->setMaxDecodeArSteps(12);
    state->setDecodeStartMinVoicedTokens(3);
    state->setAnimationBudgetMs(350);
    state->setRevealBufferSec(1.25);
    state->setSoundEffectsEnabled(false);
    state->setLowerVolumeDuringDictation(true);
    state->setDictationVolumeLevel(0.5f);
    state->setInstantVolumeDucking(true);
    state->setDebugEnabled(true);
    state->setOnboardingCompleted(true);
    state->setOnboardingReached(OnboardingStep::logout);
    state->setDevicePriorityList({"b", "a"});
    state->setHiddenDeviceUIDs({"a"});
    state->setDeviceWarmPolicy({{"b", true}});
    state->setActiveInputDeviceUID("b");
    state->persistAudioPreferences(std::nullopt);
  }
  ASSERT_TRUE(shared->flush());
  auto state = makeState();
  EXPECT_EQ(state->dictationKeys(), (std::vector{DictationKey::leftControl, DictationKey::function}));
  EXPECT_EQ(state->handsFreeSwitch(), DictationKey::rightOption);
  EXPECT_EQ(state->selectedModel(), "qwen06b");
  EXPECT_EQ(state->preferredLanguage(), "German");
  EXPECT_EQ(state->selectedLanguages(), (Strings{"German", "English"}));
  EXPECT_EQ(state->chunkSizeSec(), 0.75f);
  EXPECT_EQ(state->maxDecodeArSteps(), 12u);
  EXPECT_EQ(state->decodeStartMinVoicedTokens(), 3u);
  EXPECT_EQ(state->animationBudgetMs(), 350u);
  EXPECT_EQ(state->revealBufferSec(), 1.25);
  EXPECT_FALSE(state->soundEffectsEnabled());
  EXPECT_TRUE(state->lowerVolumeDuringDictation());
  EXPECT_EQ(state->dictationVolumeLevel(), 0.5f);
  EXPECT_TRUE(state->instantVolumeDucking());
  EXPECT_TRUE(state->debugEnabled());
  EXPECT_TRUE(state->onboardingCompleted());
  EXPECT_EQ(state->onboardingReached(), OnboardingStep::logout);
  EXPECT_EQ(state->devicePriorityList(), (Strings{"b", "a"}));
  EXPECT_EQ(state->hiddenDeviceUIDs(), std::set<std::string>{"a"});
  EXPECT_EQ(state->activeInputDeviceUID(), "b");
  EXPECT_TRUE(state->activeInputDeviceKeepWarm());
}

TEST_F(LoadTest, TheMigrationReplacesFourKeysOnceAndCopiesMissingOnesEveryTime) {
  standard->set("qwen06b", "transcription.selectedModel");
  standard->set(0.8, "transcription.chunkSizeSec");
  standard->set(true, "transcription.qwenDisableSliding");
  shared->set("qwen17b-other", "transcription.selectedModel");
  shared->set(0.3, "transcription.chunkSizeSec");

  AppState::migrateRuntimeDefaults(*standard, *shared);
  EXPECT_EQ(shared->stringForKey("transcription.selectedModel"), "qwen06b");
  EXPECT_EQ(shared->objectForKey("transcription.qwenDisableSliding"), DefaultsValue(true));
  EXPECT_EQ(shared->doubleForKey("transcription.chunkSizeSec"), 0.3);  // held already: left alone
  EXPECT_EQ(shared->integerForKey("migration.runtimeOwnershipVersion"), 1);

  // Second run: the four keys are no longer replaced; a key the suite lacks is still copied.
  shared->set("qwen17b", "transcription.selectedModel");
  standard->set(250, "transcription.animationBudgetMs");
  const auto before = shared->dictionaryRepresentation();
  AppState::migrateRuntimeDefaults(*standard, *shared);
  auto after = shared->dictionaryRepresentation();
  EXPECT_EQ(after.at("transcription.animationBudgetMs"), DefaultsValue(250));
  after.erase("transcription.animationBudgetMs");
  EXPECT_EQ(after, before);
  EXPECT_EQ(standard->stringForKey("transcription.selectedModel"), "qwen06b");  // the standard store keeps its copies
}

TEST_F(LoadTest, OddStoredValuesLoadByTheirRules) {
  shared->set(0.0, "transcription.chunkSizeSec");
  shared->set(-5, "transcription.decodeStartMinVoicedTokens");
  standard->set(9, "onboarding.reached");
  shared->set(platform::DefaultsDictionary{{"two", 2}, {"text", "yes"}, {"off", false}}, "audio.deviceWarmPolicy");
  auto state = makeState();
  EXPECT_EQ(state->chunkSizeSec(), 0.5f);
  EXPECT_EQ(shared->doubleForKey("transcription.chunkSizeSec"), 0.0);  // not written back
  EXPECT_EQ(state->decodeStartMinVoicedTokens(), 0u);
  EXPECT_EQ(shared->objectForKey("transcription.decodeStartMinVoicedTokens"), DefaultsValue(0));
  EXPECT_EQ(state->onboardingReached(), OnboardingStep::welcome);
  EXPECT_EQ(standard->objectForKey("onboarding.reached"), DefaultsValue(0));
  EXPECT_TRUE(state->soundEffectsEnabled());
  EXPECT_EQ(shared->objectForKey("audio.soundEffectsEnabled"), DefaultsValue(true));
  EXPECT_EQ(shared->stringForKey("transcription.selectedModel"), "qwen17b");
  EXPECT_EQ(state->deviceWarmPolicy(), (std::map<std::string, bool>{{"off", false}, {"two", true}}));
}

TEST_F(LoadTest, WithoutTheSharedSuiteTheMarkGoesToTheStandardStore) {
  standard->set("qwen06b", "transcription.selectedModel");
  auto state = makeState(/*withShared=*/false);
  EXPECT_EQ(state->selectedModel(), "qwen06b");
  EXPECT_EQ(standard->integerForKey("migration.runtimeOwnershipVersion"), 1);
  EXPECT_TRUE(shared->dictionaryRepresentation().empty());
}

}  // namespace
}  // namespace tamsel::app::testing
