#pragma once
// What the word edit sheet and the voice sample sheet share of the program: the application state
// (the monitoring flag, the microphones), how a recorder on dictation's capture engine is made, the
// clip player, what the speech engine hears in a clip, the text log, the time and where temporary
// takes go. Main thread.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/state/app_state.h"
#include "app/vocabulary/voice/clip_player.h"
#include "app/vocabulary/voice/voice_prompt_check.h"
#include "app/vocabulary/voice/voice_sample_recorder.h"
#include "engine/vocabulary/vocabulary_date.h"

namespace tamsel::app::vocabulary {

// What the engine heard in a clip: its text and each word with its time from the clip's start.
struct HeardText {
  std::string text;
  std::vector<TimedHeardWord> words;
};

struct VoiceSheetEnvironment {
  AppState* appState = nullptr;  // none: no microphone picker, the monitoring flag is left alone
  VoiceSampleRecorder::Environment recorder;
  std::shared_ptr<ClipPlayer> player;
  // Starts hearing `clip`, calling `done` once on the main thread (none: the engine failed). Returns
  // false, calling nothing, while no speech engine runs.
  using Hear = std::function<bool(std::vector<float> clip, std::function<void(std::optional<HeardText>)> done)>;
  Hear hear;
  std::function<void(const std::string&)> log;  // one line of the "APP" text log
  std::function<engine::vocabulary::Date()> now;
  std::optional<std::filesystem::path> temporaryFolder;  // none: the private runtime folder
};

}  // namespace tamsel::app::vocabulary
