// A word recorded end to end: espeak-ng says it through the file-backed microphone into dictation's
// capture engine, the word edit sheet ends the take on the silence after it, the user trims the
// proposed selection and keeps it; the page then shows the word's recording and the next dictation's
// primer carries the kept clip.
#include "app/vocabulary/views/imprint_editor.h"
#include "app/vocabulary/views/tests/voice_sheet_fixture.h"
#include "app/vocabulary/views/word_edit_sheet.h"
#include "app/vocabulary/voice/vocabulary_primer.h"
#include "engine/streaming/live_primer.h"
#include "platform/audio_device/virtual_audio_devices.h"
#include "platform/audio_file/audio_file.h"
#include "platform/testing/run_command.h"

namespace tamsel::app::vocabulary {
namespace {

namespace kit = platform::ui::testing;
using namespace std::chrono_literals;
using capture::testing::eventually;

class WordTakeEndToEndTest : public testing::VoiceSheetTest {
 protected:
  // The capture engine over a file-backed device that plays `file`, then silence, on `fileClock`.
  void useMicrophone(const std::filesystem::path& file) {
    auto device = platform::FileAudioDevice::open(file, platform::AtSourceEnd::silence, fileClock);
    ASSERT_TRUE(device);
    std::vector<std::unique_ptr<platform::AudioDeviceBackend>> backends;
    backends.push_back(std::move(*device));
    catalog = std::make_unique<platform::AudioDeviceCatalog>(std::move(backends));
    inputs = std::make_unique<capture::DeviceCatalog>(*catalog, notifications);
    ASSERT_TRUE(eventually([&] { return !inputs->inputDevices().empty(); }));
    fileEngine = std::make_shared<capture::AudioEngine>(*inputs, fileOutput, [](std::string_view) {}, fileClock);
    engineHandle = fileEngine;
  }
  // The device plays on in 10 ms steps until `done` or `seconds` have passed.
  template <typename Done>
  void play(double seconds, Done done) {
    for (int step = 0; step < static_cast<int>(seconds * 100) && !done(); ++step) {
      fileClock.advance(10ms);
      // The converter hands the audio over on its own thread: a moment for it each step.
      std::this_thread::sleep_for(1ms);
      queue.runPending();
    }
  }
  ~WordTakeEndToEndTest() override {
    engineHandle.reset();
    fileEngine.reset();
  }

  platform::ManualClock fileClock;
  platform::session::NotificationCenter notifications;
  std::unique_ptr<platform::AudioDeviceCatalog> catalog;
  std::unique_ptr<capture::DeviceCatalog> inputs;
  platform::NullAudioOutput fileOutput;
  std::shared_ptr<capture::AudioEngine> fileEngine;
};

TEST_F(WordTakeEndToEndTest, ARecordedTrimmedWordReachesThePageAndTheNextDictation) {
  const auto spoken = folder.path() / "anna.wav";
  platform::testing::runCommand("espeak-ng -w " + spoken.string() + " 'Anna'");
  const auto said = platform::AudioFile::readAll(spoken);
  ASSERT_TRUE(said);
  useMicrophone(spoken);
  (void)document.add({"Anna"});
  VocabularyModel page{environment()};
  page.reload();
  EXPECT_EQ(page.state("Anna"), WordVoiceState::none);

  auto environment = sheetEnvironment();
  environment.recorder.clock = fileClock;  // the watchdog on the microphone's clock
  auto sheet = std::make_unique<WordEditSheet>(WordEditSheet::Inputs{.word = "Anna", .model = page,
                                                                     .environment = std::move(environment),
                                                                     .done = [] {}});
  sheet->show();
  kit::key(*sheet, Qt::Key_R);
  ASSERT_TRUE(sheet->recorder().isRecording());
  // The word, then the silence after it ends the take by itself.
  play(said->duration() + 5.0, [&] { return static_cast<bool>(sheet->fresh()); });
  ASSERT_TRUE(sheet->fresh()) << "the take did not end on the silence";
  EXPECT_FALSE(sheet->recorder().isListening());
  const auto proposed = sheet->freshSelection();
  EXPECT_GT(proposed.upper - proposed.lower, 4000);

  // Trimmed: the end handle drawn in by a tenth of the proposal.
  kit::settle();
  auto* editor = sheet->freshEditor();
  ASSERT_NE(editor, nullptr);
  editor->resize(400, 126);
  const auto trimmedEnd = proposed.upper - (proposed.upper - proposed.lower) / 10;
  editor->gestureChanged(editor->endX(), editor->endX());
  editor->gestureChanged(editor->endX(), editor->xOf(trimmedEnd));
  editor->gestureEnded();
  const auto trimmed = sheet->freshSelection();
  EXPECT_EQ(trimmed.lower, proposed.lower);
  EXPECT_LT(trimmed.upper, proposed.upper);
  kit::settle();

  kit::key(*sheet, Qt::Key_Return);  // Use New
  ASSERT_FALSE(sheet->fresh());
  sheet.reset();

  // The page shows the recording.
  VocabularyModel reopened{this->environment()};
  reopened.reload();
  EXPECT_EQ(reopened.state("Anna"), WordVoiceState::recorded);
  EXPECT_TRUE(reopened.hasPlayableAudio("Anna"));
  const auto& take = *reopened.voices().at("Anna").current;
  EXPECT_EQ(take.start, trimmed.lower);
  EXPECT_EQ(take.end, trimmed.upper);
  EXPECT_EQ(reopened.clips().at("Anna").size(), static_cast<std::size_t>(trimmed.upper - trimmed.lower));

  // The next dictation starts from a history holding the trimmed clip, sped up twice.
  const auto primer = vocabularyPrimer(document, voice, {});
  ASSERT_TRUE(primer);
  const auto* history = std::get_if<engine::LivePrimer::History>(&primer->value);
  ASSERT_NE(history, nullptr);
  EXPECT_EQ(history->text, "Anna.");
  const double expected = static_cast<double>(trimmed.upper - trimmed.lower) / engine::VocabularyHistory::speed;
  EXPECT_NEAR(static_cast<double>(history->audio.size()), expected, expected * 0.1 + 1600);  // with its gap
}

}  // namespace
}  // namespace tamsel::app::vocabulary
