#pragma once
// What the sheets' tests share: the vocabulary page fixture, a memory microphone behind dictation's
// capture engine (pushed on the test's thread), a null audio output for the clip player, a private
// folder for temporary takes and a scripted speech engine whose answers the test hands back.
#include <deque>

#include "app/capture/tests/capture_test_support.h"
#include "app/vocabulary/tests/vocabulary_fixture.h"
#include "app/vocabulary/views/voice_sheet_environment.h"
#include "platform/audio_output/null_audio_output.h"
#include "platform/ui/testing/view_test_kit.h"

namespace tamsel::app::vocabulary::testing {

class VoiceSheetTest : public VocabularyPageTest {
 protected:
  VoiceSheetTest() {
    platform::ui::testing::app();
    std::filesystem::create_directories(runtime);
  }
  // A clip handed to the engine, waiting for its answer.
  struct Heard {
    std::vector<float> clip;
    std::function<void(std::optional<HeardText>)> done;
  };
  VoiceSheetEnvironment sheetEnvironment() {
    return {.appState = nullptr,
            .recorder = {.engine = [this] { return engineHandle; },
                         .clock = memory.clock,
                         .main = queue.executor(),
                         .log = [this](const std::string& line) { lines.push_back(line); }},
            .player = player,
            .hear = [this](std::vector<float> clip, std::function<void(std::optional<HeardText>)> done) {
              if (!engineRuns) return false;
              pending.push_back({std::move(clip), std::move(done)});
              return true;
            },
            .log = [this](const std::string& line) { lines.push_back(line); },
            .now = [] { return engine::vocabulary::Date(std::chrono::milliseconds(1'700'000'000'123)); },
            .temporaryFolder = runtime};
  }
  // Answers the oldest clip the engine was asked about.
  void answer(std::optional<HeardText> text) {
    ASSERT_FALSE(pending.empty()) << "nothing was handed to the engine";
    auto next = std::move(pending.front());
    pending.pop_front();
    next.done(std::move(text));
  }
  void push(const std::vector<float>& samples) {
    memory.push(samples, 160);
    queue.runPending();
  }

  capture::testing::MemoryEngine memory{16000};
  std::shared_ptr<capture::AudioEngine> engineHandle{memory.engine.get(), [](capture::AudioEngine*) {}};
  platform::NullAudioOutput output;
  std::shared_ptr<ClipPlayer> player = ClipPlayer::make({.output = output, .clock = clock, .main = queue.executor()});
  std::filesystem::path runtime = folder.path() / "runtime";
  bool engineRuns = true;
  std::deque<Heard> pending;
  std::vector<std::string> lines;
};

}  // namespace tamsel::app::vocabulary::testing
