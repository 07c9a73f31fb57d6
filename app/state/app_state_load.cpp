// Start-up: the settings' migration into the app-group suite, and every setting read back.
#include <algorithm>
#include <array>
#include <limits>

#include "app/capture/audio_device_preferences.h"
#include "app/state/app_state.h"

#include "app/reports/dictation_recorder.h"
#include "engine/adapter/chosen_languages.h"

namespace tamsel::app {
namespace {

constexpr std::array<std::string_view, 17> copiedKeys = {
    "audio.selectedInputDeviceUID",       "audio.deviceWarmPolicy",
    "audio.devicePriorityList",           "audio.hiddenDeviceUIDs",
    "audio.knownDevices",                 "transcription.chunkSizeSec",
    "transcription.maxDecodeArSteps",     "transcription.decodeStartMinVoicedTokens",
    "transcription.animationBudgetMs",    "transcription.selectedModel",
    "transcription.qwenDisableSliding",   "transcription.preferredLanguage",
    "languages.selected",                 "audio.soundEffectsEnabled",
    "audio.lowerVolumeDuringDictation",   "audio.dictationVolumeLevel",
    "audio.instantVolumeDucking"};
constexpr std::array<std::string_view, 4> overwrittenKeys = {"transcription.selectedModel", "transcription.qwenDisableSliding",
                                                             "transcription.preferredLanguage", "languages.selected"};
constexpr std::int64_t migrationVersion = 1;

// A stored count for an unsigned 32-bit field: negative as 0, too large as the largest.
std::uint32_t clampedCount(std::int64_t value) {
  return static_cast<std::uint32_t>(std::clamp<std::int64_t>(value, 0, std::numeric_limits<std::uint32_t>::max()));
}

}  // namespace

void AppState::migrateRuntimeDefaults(platform::UserDefaults& standard, platform::UserDefaults& shared) {
  auto copy = [&](std::string_view key) {
    if (auto value = standard.objectForKey(key)) (void)shared.set(std::move(*value), key);
  };
  const bool sameStore = &standard == &shared;
  if (shared.integerForKey(migrationVersionKey) < migrationVersion) {
    if (!sameStore)
      for (std::string_view key : overwrittenKeys) copy(key);
    for (std::string_view key : copiedKeys)
      if (!sameStore && !shared.objectForKey(key)) copy(key);
    (void)shared.set(migrationVersion, migrationVersionKey);
    return;
  }
  for (std::string_view key : copiedKeys)
    if (!sameStore && !shared.objectForKey(key)) copy(key);
}

void AppState::load(const std::function<std::vector<std::string>()>& preferredLanguages) {
  if (usageStatsFile_) usageStats_ = usageStatsFile_->read();
  if (scratchpadFile_) scratchpadText_ = scratchpadFile_->read();
  migrateRuntimeDefaults(standardStore(), sharedStore());
  platform::UserDefaults& shared = sharedStore();
  platform::UserDefaults& standard = standardStore();

  setDebugEnabled(standard.boolForKey(Keys::debugEnabled));
  setOnboardingCompleted(standard.boolForKey(Keys::onboardingCompleted));
  setOnboardingReached(onboardingStep(standard.integerForKey(Keys::onboardingReached)).value_or(OnboardingStep::welcome));
  setSelectedModel(shared.stringForKey(Keys::selectedModel).value_or("qwen17b"));
  setPreferredLanguage(shared.stringForKey(Keys::preferredLanguage).value_or(""));
  const auto preferred = preferredLanguages ? preferredLanguages() : engine::adapter::ChosenLanguages::systemPreferred();
  if (auto seededLine = engine::adapter::ChosenLanguages::seedIfUnset(&shared, preferred)) textLog(*seededLine);
  setSelectedLanguages(engine::adapter::ChosenLanguages::load(&shared));
  setSoundEffectsEnabled(shared.objectForKey(Keys::soundEffectsEnabled) ? shared.boolForKey(Keys::soundEffectsEnabled)
                                                                        : true);
  setLowerVolumeDuringDictation(shared.boolForKey(Keys::lowerVolumeDuringDictation));
  if (shared.objectForKey(Keys::dictationVolumeLevel))
    setDictationVolumeLevel(static_cast<float>(shared.doubleForKey(Keys::dictationVolumeLevel)));
  setInstantVolumeDucking(shared.boolForKey(Keys::instantVolumeDucking));
  setRecordDictations(reports::DictationRecorder::enabled(&shared, canary_));
  if (float chunk = static_cast<float>(shared.doubleForKey(Keys::chunkSizeSec)); chunk > 0) setChunkSizeSec(chunk);
  if (auto steps = shared.integerForKey(Keys::maxDecodeArSteps); steps > 0) setMaxDecodeArSteps(clampedCount(steps));
  if (shared.objectForKey(Keys::decodeStartMinVoicedTokens))
    setDecodeStartMinVoicedTokens(clampedCount(shared.integerForKey(Keys::decodeStartMinVoicedTokens)));
  if (shared.objectForKey(Keys::animationBudgetMs))
    setAnimationBudgetMs(clampedCount(shared.integerForKey(Keys::animationBudgetMs)));
  if (double reveal = shared.doubleForKey(Keys::revealBufferSec); reveal > 0) setRevealBufferSec(reveal);
  restoreAudioPreferences();
}

void AppState::restoreAudioPreferences() {
  platform::UserDefaults& shared = sharedStore();
  if (catalog_) capture::AudioDevicePreferences::migrateKeepInterfacesWarm(shared, *catalog_);
  if (auto stored = shared.dictionaryForKey(Keys::deviceWarmPolicy)) {
    std::map<std::string, bool> policy;
    for (const auto& [uid, value] : *stored) {
      if (const bool* flag = value.get<bool>())
        policy.emplace(uid, *flag);
      else if (const std::int64_t* number = value.get<std::int64_t>())
        policy.emplace(uid, *number != 0);
      else if (const double* real = value.get<double>())
        policy.emplace(uid, *real != 0);
    }
    setDeviceWarmPolicy(std::move(policy));
  }
  setActiveInputDeviceUID(shared.stringForKey(Keys::selectedInputDeviceUID));
  auto warm = activeInputDeviceUID_ ? deviceWarmPolicy_.find(*activeInputDeviceUID_) : deviceWarmPolicy_.end();
  setActiveInputDeviceKeepWarm(warm != deviceWarmPolicy_.end() && warm->second);
  setDevicePriorityList(shared.stringArrayForKey(Keys::devicePriorityList).value_or(std::vector<std::string>{}));
  auto hidden = shared.stringArrayForKey(Keys::hiddenDeviceUIDs).value_or(std::vector<std::string>{});
  setHiddenDeviceUIDs(std::set<std::string>(hidden.begin(), hidden.end()));
  restoreKnownDevices();
}

}  // namespace tamsel::app
