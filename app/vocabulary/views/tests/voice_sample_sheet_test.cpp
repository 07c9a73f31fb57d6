// The voice sample sheet over a memory microphone and a scripted engine: listening at once, a take
// recorded, cleaned and written 0600 to the private folder (a planted link not followed), the prompt
// check per heard text, a check that comes back after "Try again" dropped, the stall messages, a too
// short take, saving and the replace confirmation, and snapshots of its states.
#include <sys/stat.h>

#include <fstream>

#include <QPushButton>

#include "app/vocabulary/views/tests/voice_sheet_fixture.h"
#include "app/vocabulary/views/voice_sample_sheet.h"
#include "platform/ui/testing/keyboard_walk.h"

namespace tamsel::app::vocabulary {
namespace {

namespace kit = platform::ui::testing;
using namespace std::chrono_literals;

// The prompt's words as the engine would hear them, half a second apart, less `dropped` of them.
HeardText promptHeard(std::set<std::size_t> dropped = {}) {
  HeardText heard;
  std::size_t index = 0;
  for (const auto& sentence : voiceSamplePrompt().sentences)
    for (const auto& word : QString::fromStdString(sentence).split(' ', Qt::SkipEmptyParts)) {
      if (!dropped.contains(index)) {
        heard.words.push_back({word.toStdString(), 0.5 * static_cast<double>(index)});
        heard.text += (heard.text.empty() ? "" : " ") + word.toStdString();
      }
      ++index;
    }
  return heard;
}

class VoiceSampleSheetTest : public testing::VoiceSheetTest {
 protected:
  std::unique_ptr<VoiceSampleSheet> open() {
    auto sheet = std::make_unique<VoiceSampleSheet>(
        VoiceSampleSheet::Inputs{.environment = sheetEnvironment(), .voice = voice, .done = [this](bool saved) { results.push_back(saved); }});
    sheet->show();
    queue.runPending();
    kit::settle();
    return sheet;
  }
  QPushButton* button(QWidget& sheet, const char* name) { return kit::find<QPushButton>(sheet, name); }
  // Records a second of tone and stops: the take is checked next.
  void recordTake(VoiceSampleSheet& sheet, std::size_t count = 16000) {
    kit::key(sheet, Qt::Key_Return);  // Record
    ASSERT_TRUE(sheet.recorder().isRecording());
    push(capture::testing::sine(200, 16000, 0, count, 0.4));
    kit::key(sheet, Qt::Key_Return);  // Stop
    kit::settle();
  }
  void pass(std::chrono::milliseconds time) {
    for (auto left = time; left > 0ms; left -= 50ms) {
      memory.clock.advance(50ms);
      queue.runPending();
    }
  }
  std::vector<bool> results;
};

TEST_F(VoiceSampleSheetTest, ATakeIsWrittenPrivatelyCheckedAndSaved) {
  // Another user's link at the fixed name: replaced, its target left alone.
  const auto target = folder.path() / "elsewhere.wav";
  std::ofstream(target) << "keep";
  std::filesystem::create_symlink(target, runtime / "tamsel-take.wav");

  auto sheet = open();
  ASSERT_TRUE(sheet->recorder().isListening());
  EXPECT_FALSE(sheet->recorder().isRecording());
  EXPECT_FALSE(sheet->recorder().endSilence());
  push(std::vector<float>(1600, 0.3f));
  kit::settle();
  EXPECT_EQ(kit::shownText(*kit::find<QWidget>(*sheet, "levelText")),
            "Listening to Memory microphone: say something to check the level");
  EXPECT_TRUE(button(*sheet, "recordButton")->isEnabled());
  kit::snapshot(*sheet, "app_vocabulary", "voice_sample_sheet_listening");

  kit::key(*sheet, Qt::Key_Return);
  push(capture::testing::sine(200, 16000, 0, 16000, 0.4));
  kit::settle();
  EXPECT_NE(button(*sheet, "stopButton"), nullptr);
  EXPECT_TRUE(kit::shownText(*kit::find<QWidget>(*sheet, "levelText")).contains("Recording from Memory microphone"));
  kit::snapshot(*sheet, "app_vocabulary", "voice_sample_sheet_recording");
  kit::key(*sheet, Qt::Key_Return);
  kit::settle();

  ASSERT_TRUE(sheet->take());
  EXPECT_EQ(sheet->takeURL(), runtime / "tamsel-take.wav");
  struct stat info{};
  ASSERT_EQ(::lstat(sheet->takeURL().c_str(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  std::string kept;
  std::ifstream(target) >> kept;
  EXPECT_EQ(kept, "keep");
  EXPECT_FALSE(sheet->heard());
  EXPECT_NE(kit::find<QWidget>(*sheet, "checking"), nullptr);
  kit::snapshot(*sheet, "app_vocabulary", "voice_sample_sheet_checking");
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending.front().clip, *sheet->take());

  answer(promptHeard());
  kit::settle();
  EXPECT_EQ(kit::shownText(*kit::find<QWidget>(*sheet, "errorRate")), "WER 0% (0 of 41 words differ)");
  ASSERT_NE(button(*sheet, "acceptButton"), nullptr);
  EXPECT_EQ(button(*sheet, "acceptButton")->accessibleName(), "Use this take");
  EXPECT_FALSE(output.played().empty());  // the take plays after its check
  kit::snapshot(*sheet, "app_vocabulary", "voice_sample_sheet_reviewed");

  kit::key(*sheet, Qt::Key_Return);  // no sample yet: saved at once
  EXPECT_EQ(results, std::vector<bool>{true});
  const auto stored = readVoiceSample(voice.root());
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->promptVersion, 2);
  EXPECT_EQ(stored->transcript, voiceSamplePrompt().transcript());
  EXPECT_TRUE(std::filesystem::exists(voice.root() / "voice-sample.wav"));
  sheet.reset();
  EXPECT_EQ(memory.engine->registeredCaptureCount(), 0u);
}

TEST_F(VoiceSampleSheetTest, ThePromptCheckDecidesWhatIsOffered) {
  struct Case {
    const char* name;
    std::optional<HeardText> heard;  // none: the engine failed
    std::string rate;
    bool accepted;
    std::optional<std::string> missedLine;
  };
  const std::vector<Case> cases = {
      {"all", promptHeard(), "WER 0% (0 of 41 words differ)", true, std::nullopt},
      {"one missing", promptHeard({3}), "WER 2% (1 of 41 words differ)", true, std::nullopt},
      {"a sentence short", promptHeard({0, 1, 2}), "WER 7% (3 of 41 words differ)", false,
       "Tamsel heard 4 of 5 sentences. The seed imprint needs all of them: try again, and press Stop after the last one."},
      {"nothing", HeardText{}, "WER 100% (41 of 41 words differ)", false,
       "Tamsel heard 0 of 5 sentences. The seed imprint needs all of them: try again, and press Stop after the last one."},
      {"failed", std::nullopt, "WER 100% (41 of 41 words differ)", false,
       "Tamsel heard 0 of 5 sentences. The seed imprint needs all of them: try again, and press Stop after the last one."},
  };
  for (const auto& c : cases) {
    auto sheet = open();
    recordTake(*sheet);
    answer(c.heard);
    kit::settle();
    EXPECT_EQ(kit::shownText(*kit::find<QWidget>(*sheet, "errorRate")).toStdString(), c.rate) << c.name;
    EXPECT_EQ(button(*sheet, "acceptButton") != nullptr, c.accepted) << c.name;
    EXPECT_NE(button(*sheet, "tryAgainButton"), nullptr) << c.name;
    auto* missed = kit::find<QWidget>(*sheet, "missedSentences");
    EXPECT_EQ(missed ? std::optional(kit::shownText(*missed).toStdString()) : std::nullopt, c.missedLine) << c.name;
    if (!c.heard || c.heard->text.empty()) {
      EXPECT_EQ(kit::shownText(*kit::find<QWidget>(*sheet, "heardText")), "nothing") << c.name;
    }
    if (std::string(c.name) == "a sentence short") {
      EXPECT_TRUE(sheet->promptHTML().contains("underline"));
      kit::snapshot(*sheet, "app_vocabulary", "voice_sample_sheet_missed");
    }
  }
}

TEST_F(VoiceSampleSheetTest, ACheckThatReturnsAfterTryAgainIsDropped) {
  auto sheet = open();
  recordTake(*sheet);
  ASSERT_EQ(pending.size(), 1u);
  kit::key(*sheet, Qt::Key_R);  // Try again before the engine answers
  EXPECT_FALSE(sheet->take());
  EXPECT_TRUE(sheet->recorder().isListening());
  const auto played = output.played().size();
  answer(promptHeard());
  EXPECT_FALSE(sheet->heard());
  EXPECT_TRUE(sheet->heardWords().empty());
  EXPECT_EQ(output.played().size(), played);
  // The next take's own check counts.
  recordTake(*sheet);
  answer(promptHeard({5}));
  ASSERT_TRUE(sheet->heard());
  EXPECT_EQ(sheet->heardWords().size(), 40u);
}

TEST_F(VoiceSampleSheetTest, ShortTakesStallsAndStartFailuresAreSaid) {
  {
    auto sheet = open();
    recordTake(*sheet, 3000);
    EXPECT_EQ(sheet->problem(), VoiceSampleSheet::tooShort);
    EXPECT_FALSE(sheet->take());
  }
  {
    auto sheet = open();
    pass(1300ms);  // no audio while listening
    kit::settle();
    EXPECT_EQ(sheet->problem(), VoiceSampleSheet::stalledListening);
    EXPECT_FALSE(sheet->recorder().isListening());
    EXPECT_FALSE(button(*sheet, "recordButton")->isEnabled());
    kit::snapshot(*sheet, "app_vocabulary", "voice_sample_sheet_problem");
  }
  {
    auto sheet = open();
    kit::key(*sheet, Qt::Key_Return);
    push(capture::testing::sine(200, 16000, 0, 8000, 0.4));
    pass(1300ms);  // the microphone stops while recording: the take ends there
    kit::settle();
    EXPECT_EQ(sheet->problem(), VoiceSampleSheet::stalledRecording);
    EXPECT_TRUE(sheet->take());
  }
  engineHandle.reset();
  auto sheet = open();
  EXPECT_EQ(sheet->problem(), "Could not start recording");
  EXPECT_FALSE(button(*sheet, "recordButton")->isEnabled());
}

TEST_F(VoiceSampleSheetTest, AnExistingSampleIsReplacedOnlyAfterAsking) {
  giveSample();
  ASSERT_TRUE(voice.recordVoiceSample(testing::ramp(16000), voiceSamplePrompt(), engine::vocabulary::Date{}));
  auto sheet = open();
  recordTake(*sheet);
  answer(promptHeard());
  kit::settle();
  auto* accept = button(*sheet, "acceptButton");
  ASSERT_NE(accept, nullptr);
  EXPECT_EQ(accept->accessibleName(), "Replace seed imprint");
  kit::click(*accept);
  EXPECT_TRUE(sheet->confirmReplace());
  auto* no = button(*sheet, "cancelButton");
  ASSERT_NE(no, nullptr);
  EXPECT_TRUE(results.empty());
  // The dialog's own buttons (the sheet's Cancel is the first "cancelButton"; find the dialog's).
  QPushButton* replace = nullptr;
  for (auto* candidate : sheet->findChildren<QPushButton*>("confirmButton")) replace = candidate;
  ASSERT_NE(replace, nullptr);
  kit::click(*replace);
  kit::settle();
  EXPECT_FALSE(sheet->confirmReplace());
  EXPECT_EQ(results, std::vector<bool>{true});
  EXPECT_NE(readVoiceSample(voice.root())->recordedAt, engine::vocabulary::Date{});
}

// The recording and the checked take, walked by Tab with rings (listening is walked where the page
// presents the sheet).
TEST_F(VoiceSampleSheetTest, TheRecordingAndTheCheckedTakeAreWalkedByTab) {
  auto sheet = open();
  kit::key(*sheet, Qt::Key_Return);
  push(capture::testing::sine(200, 16000, 0, 16000, 0.4));
  kit::settle();
  kit::expectKeyboardWalk(*sheet, {"cancelButton", "stopButton"});
  kit::key(*sheet, Qt::Key_Return);
  answer(promptHeard());
  kit::settle();
  kit::expectKeyboardWalk(*sheet, {"cancelButton", "tryAgainButton", "acceptButton"});
}

TEST_F(VoiceSampleSheetTest, EscapeCancels) {
  auto sheet = open();
  kit::key(*sheet, Qt::Key_Return);
  kit::key(*sheet, Qt::Key_Escape);
  EXPECT_EQ(results, std::vector<bool>{false});
  EXPECT_FALSE(sheet->recorder().isListening());
  EXPECT_FALSE(std::filesystem::exists(voice.root() / "voice-sample.json"));
}

}  // namespace
}  // namespace tamsel::app::vocabulary
