// The word edit sheet over the page fixture, a memory microphone and a scripted engine: heard words
// placed in the take, recording to a new take with the suggested selection and keeping it, the
// pending record of quick add, a stored take's selection and its saved edits, the clone request, the
// removal confirmation and its keys, start failures, and one snapshot per main state.
#include <sys/stat.h>

#include <QPushButton>

#include "app/vocabulary/views/imprint_editor.h"
#include "app/vocabulary/views/tests/voice_sheet_fixture.h"
#include "app/vocabulary/views/word_edit_sheet.h"
#include "engine/vad/clip_speech.h"
#include "platform/ui/testing/keyboard_walk.h"

namespace tamsel::app::vocabulary {
namespace {

namespace kit = platform::ui::testing;

class WordEditSheetTest : public testing::VoiceSheetTest {
 protected:
  WordEditSheetTest() { (void)document.add({"Anna"}); model.reload(); }
  ~WordEditSheetTest() override { VocabularyModel::pendingRecord = false; }

  std::unique_ptr<WordEditSheet> open(std::string word = "Anna", std::optional<std::filesystem::path> preview = std::nullopt,
                                      bool confirmRemove = false) {
    auto sheet = std::make_unique<WordEditSheet>(WordEditSheet::Inputs{.word = std::move(word), .model = model,
                                                                       .environment = sheetEnvironment(),
                                                                       .done = [this] { ++closed; },
                                                                       .preview = std::move(preview),
                                                                       .previewConfirmRemove = confirmRemove});
    sheet->show();
    kit::settle();
    return sheet;
  }
  QPushButton* button(WordEditSheet& sheet, const char* name) { return kit::find<QPushButton>(sheet, name); }
  // Records `samples` from the memory microphone and ends the take as the end of speech would.
  void recordTake(WordEditSheet& sheet, const std::vector<float>& samples) {
    kit::key(sheet, Qt::Key_R);
    queue.runPending();
    ASSERT_TRUE(sheet.recorder().isRecording());
    push(samples);
    sheet.stop();
    kit::settle();
  }

  VocabularyModel model{environment()};
  int closed = 0;
};

TEST_F(WordEditSheetTest, HeardWordsArePlacedInTheWholeTake) {
  struct Case {
    std::vector<TimedHeardWord> words;
    std::int64_t lo, hi, end;
    std::vector<HeardWord> expected;
  };
  const std::vector<Case> cases = {
      // Each word reaches the next one's start; the last one reaches the voice's end.
      {{{"a", 0.1}, {"b", 0.5}}, 1000, 20000, 15000, {{"a", {2600, 9000}}, {"b", {9000, 15000}}}},
      // A word timed past the selection starts at its end and still spans minGap.
      {{{"late", 2.0}}, 0, 8000, 8000, {{"late", {8000, 9600}}}},
      // Two words at the same time: the first spans exactly minGap.
      {{{"x", 0.25}, {"y", 0.25}}, 0, 16000, 16000, {{"x", {4000, 5600}}, {"y", {4000, 16000}}}},
      // Times truncate toward zero.
      {{{"t", 0.00009}}, 10, 100, 50, {{"t", {11, 1611}}}},
      {{}, 0, 100, 100, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(WordEditSheet::place(c.words, c.lo, c.hi, c.end), c.expected);
}

TEST_F(WordEditSheetTest, ARecordedTakeIsProposedHeardAndKept) {
  auto sheet = open();
  EXPECT_NE(kit::find<QWidget>(*sheet, "takePlaceholder"), nullptr);
  EXPECT_EQ(button(*sheet, "speakItButton"), nullptr);  // no voice sample, clones off
  kit::snapshot(*sheet, "app_vocabulary", "word_edit_sheet_no_take");

  kit::key(*sheet, Qt::Key_R);
  queue.runPending();
  ASSERT_TRUE(sheet->recorder().isRecording());
  EXPECT_EQ(sheet->recorder().endSilence(), 0.6);
  kit::settle();
  EXPECT_EQ(button(*sheet, "recordButton"), nullptr) << "Stop stands in its place";
  EXPECT_TRUE(button(*sheet, "stopButton")->isEnabled());
  EXPECT_FALSE(button(*sheet, "removeWordButton")->isEnabled());
  EXPECT_TRUE(button(*sheet, "doneButton")->isEnabled());
  std::vector<float> take(6000, 0.0f);
  capture::testing::append(take, capture::testing::sine(220, 16000, 0, 12000, 0.6));
  capture::testing::append(take, std::vector<float>(6000, 0.0f));
  push(take);
  kit::settle();
  ASSERT_NE(kit::find<QWidget>(*sheet, "recordingLevel"), nullptr);
  kit::snapshot(*sheet, "app_vocabulary", "word_edit_sheet_recording");

  const auto recorded = sheet->recorder().samples();
  sheet->stop();
  kit::settle();
  ASSERT_TRUE(sheet->fresh());
  EXPECT_EQ(*sheet->fresh(), recorded);
  EXPECT_FALSE(sheet->recorder().isListening());
  // The selection is the analysis's suggestion (the whole take without one).
  const auto speech = engine::ClipSpeech::analyze(recorded);
  const auto suggested = speech ? speech->suggestedSelection() : std::nullopt;
  const SampleRange expected = suggested ? SampleRange{suggested->lower, suggested->upper}
                                         : SampleRange{0, static_cast<std::int64_t>(recorded.size())};
  EXPECT_EQ(sheet->freshSelection(), expected);
  // The take's selection went to the engine, and plays once.
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending.front().clip.size(), static_cast<std::size_t>(expected.upper - expected.lower));
  ASSERT_FALSE(output.played().empty());
  answer(HeardText{"Anna", {{"Anna", 0.1}}});
  ASSERT_EQ(sheet->freshHeard().size(), 1u);
  EXPECT_EQ(sheet->freshHeard()[0].range.lower, expected.lower + 1600);

  // The temporary file: 0600 in the private folder.
  ASSERT_TRUE(sheet->freshURL());
  EXPECT_EQ(sheet->freshURL()->parent_path(), runtime);
  EXPECT_TRUE(sheet->freshURL()->filename().string().starts_with("tamsel-new-take-"));
  struct stat info{};
  ASSERT_EQ(::stat(sheet->freshURL()->c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  kit::settle();
  ASSERT_NE(sheet->freshEditor(), nullptr);
  EXPECT_NE(button(*sheet, "useNewButton"), nullptr);
  kit::snapshot(*sheet, "app_vocabulary", "word_edit_sheet_new_take");

  kit::key(*sheet, Qt::Key_Return);  // Use New
  kit::settle();
  EXPECT_FALSE(sheet->fresh());
  const auto stored = voice.voice("Anna");
  ASSERT_TRUE(stored && stored->current);
  EXPECT_EQ(stored->current->source, WordTake::Source::recorded);
  EXPECT_EQ(stored->current->start, expected.lower);
  EXPECT_EQ(stored->current->end, expected.upper);
  EXPECT_EQ(stored->current->file, WordTake::fileName(WordTake::idAt(engine::vocabulary::Date(std::chrono::milliseconds(1'700'000'000'123)))));
  EXPECT_TRUE(voice.clip("Anna"));
  EXPECT_EQ(model.state("Anna"), WordVoiceState::recorded);  // the page reloaded
  EXPECT_TRUE(sheet->hasCurrent());
  EXPECT_EQ(sheet->currentSelection(), expected);
  EXPECT_NE(std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
              return line.starts_with("VOCAB-VOICE: new take in use for ");
            }), lines.end());
  const auto temporary = *sheet->freshURL();
  sheet.reset();
  EXPECT_FALSE(std::filesystem::exists(temporary));  // the disappear clean-up
  EXPECT_EQ(memory.engine->registeredCaptureCount(), 0u);
}

// A silent microphone never ends a take by itself: while recording the sheet shows the time, a line
// that it waits for speech (until it hears some) and Stop, clicked where the pointer is.
TEST_F(WordEditSheetTest, ARecordingShowsItsTimeWaitsForSpeechInWordsAndStops) {
  auto sheet = open();
  kit::click(*button(*sheet, "recordButton"));
  queue.runPending();
  ASSERT_TRUE(sheet->recorder().isRecording());
  push(std::vector<float>(3 * 16000, 0.0f));  // three seconds of silence
  kit::settle();
  ASSERT_TRUE(sheet->recorder().isRecording()) << "silence ends nothing";
  EXPECT_EQ(kit::shownText(*kit::find(*sheet, "recordingTime")), "0:03");
  EXPECT_TRUE(kit::isShown(*kit::find(*sheet, "waitingForSpeech")));
  EXPECT_EQ(kit::shownText(*kit::find(*sheet, "waitingForSpeech")), "Waiting for speech\u2026");
  ASSERT_NE(button(*sheet, "stopButton"), nullptr);
  EXPECT_EQ(button(*sheet, "stopButton")->text(), "Stop");
  kit::snapshot(*sheet, "app_vocabulary", "word_edit_sheet_waiting");
  push(std::vector<float>(16000 * 60, 0.0f));  // a minute more
  kit::settle();
  EXPECT_EQ(kit::shownText(*kit::find(*sheet, "recordingTime")), "1:03");
  kit::click(*button(*sheet, "stopButton"));
  kit::settle();
  EXPECT_FALSE(sheet->recorder().isRecording());
  EXPECT_FALSE(sheet->recorder().isListening());
  EXPECT_EQ(kit::find(*sheet, "waitingForSpeech"), nullptr);
  EXPECT_EQ(button(*sheet, "stopButton"), nullptr);
  EXPECT_NE(button(*sheet, "useNewButton"), nullptr) << "what was recorded is offered, as after any take";
}

// Each state's controls by Tab in reading order with rings; Space presses the focused button and the
// sheet's own keys still work after it rebuilt its buttons.
TEST_F(WordEditSheetTest, EachStateIsWalkedByTabAndSpacePressesTheFocusedButton) {
  const auto take = folder.path() / "take.wav";
  ASSERT_TRUE(VocabularyVoice::writeWAV(testing::ramp(12000), take));
  struct Case {
    const char* state;
    std::optional<std::filesystem::path> preview;
    bool confirmRemove, recording;
    std::vector<QString> order;
  };
  const std::vector<Case> cases = {
      {"no take", std::nullopt, false, false, {"wordEditHelpButton", "removeWordButton", "recordButton", "doneButton"}},
      {"recording", std::nullopt, false, true, {"wordEditHelpButton", "stopButton", "doneButton"}},
      {"new take", take, false, false, {"wordEditHelpButton", "useNewButton"}},
      {"removal asked", take, true, false, {"wordEditHelpButton", "removeButton", "keepButton"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state);
    auto sheet = open("Anna", c.preview, c.confirmRemove);
    if (c.recording) {
      kit::key(*sheet, Qt::Key_R);
      queue.runPending();
      kit::settle();
    }
    kit::expectKeyboardWalk(*sheet, c.order);
  }

  auto sheet = open();
  sheet->activateWindow();
  QApplication::setActiveWindow(sheet.get());
  if (QWidget* focused = QApplication::focusWidget()) focused->clearFocus();
  for (int tab = 0; tab < 3; ++tab) kit::press(*sheet, Qt::Key_Tab);
  ASSERT_EQ(QApplication::focusWidget(), button(*sheet, "recordButton"));
  kit::press(*sheet, Qt::Key_Space);
  queue.runPending();
  kit::settle();
  ASSERT_TRUE(sheet->recorder().isRecording());
  EXPECT_TRUE(sheet->isAncestorOf(QApplication::focusWidget()) || QApplication::focusWidget() == sheet.get());
  push(std::vector<float>(16000, 0.0f));
  kit::press(*sheet, Qt::Key_R);
  kit::settle();
  EXPECT_FALSE(sheet->recorder().isRecording()) << "R still stops once Record's button went";
}

// R starts a recording and, pressed again, stops it.
TEST_F(WordEditSheetTest, RStartsAndStopsARecording) {
  auto sheet = open();
  kit::key(*sheet, Qt::Key_R);
  queue.runPending();
  ASSERT_TRUE(sheet->recorder().isRecording());
  push(std::vector<float>(16000, 0.0f));
  kit::key(*sheet, Qt::Key_R);
  kit::settle();
  EXPECT_FALSE(sheet->recorder().isRecording());
}

TEST_F(WordEditSheetTest, ShortRecordingsAreDroppedWithoutAMessage) {
  for (const std::size_t count : {std::size_t(4000), std::size_t(4001)}) {
    auto sheet = open();
    kit::key(*sheet, Qt::Key_R);
    queue.runPending();
    const auto preRoll = sheet->recorder().samples().size();  // a warm engine hands its pre-roll first
    memory.push(std::vector<float>(count - preRoll, 0.2f), count);
    queue.runPending();
    ASSERT_EQ(sheet->recorder().samples().size(), count);
    sheet->stop();
    EXPECT_EQ(static_cast<bool>(sheet->fresh()), count == 4001) << count;
    EXPECT_FALSE(sheet->problem());
  }
}

TEST_F(WordEditSheetTest, APendingRecordStartsOneRecordingAtOpen) {
  VocabularyModel::pendingRecord = true;
  auto first = open();
  queue.runPending();
  EXPECT_TRUE(first->recorder().isRecording());
  EXPECT_FALSE(VocabularyModel::pendingRecord);
  first.reset();
  auto second = open();
  EXPECT_FALSE(second->recorder().isListening());
}

TEST_F(WordEditSheetTest, AStoredTakesSelectionIsClampedAndEditsAreSavedAtOnce) {
  struct Case {
    std::int64_t start, end;
    SampleRange expected;
  };
  for (const auto& c : std::vector<Case>{{1000, 6000, {1000, 6000}}, {5000, 2000, {5000, 5000}}, {-20, 99999, {0, 8000}}}) {
    giveTake("Anna", Source::recorded, std::nullopt, false, c.start, c.end, 8000);
    auto sheet = open();
    EXPECT_EQ(sheet->currentSelection(), c.expected) << c.start << " " << c.end;
  }
  giveTake("Anna", Source::recorded, std::nullopt, false, 1000, 7000, 8000);
  pending.clear();
  auto sheet = open();
  ASSERT_NE(sheet->currentEditor(), nullptr);
  ASSERT_EQ(pending.size(), 1u);  // the current selection is heard at open
  EXPECT_EQ(pending.front().clip.size(), 6000u);
  auto& editor = *sheet->currentEditor();
  editor.resize(400, 126);
  editor.gestureChanged(editor.endX(), editor.endX());
  editor.gestureChanged(editor.endX(), editor.xOf(5000));
  editor.gestureEnded();
  kit::settle();
  const auto stored = voice.voice("Anna");
  ASSERT_TRUE(stored && stored->current);
  EXPECT_EQ(stored->current->start, 1000);
  EXPECT_NEAR(static_cast<double>(stored->current->end), 5000, 40);  // one point of the 400-point box is 20 samples
  EXPECT_EQ(pending.size(), 2u);  // and heard again
  kit::snapshot(*sheet, "app_vocabulary", "word_edit_sheet_current_take");
}

TEST_F(WordEditSheetTest, UseRivodArizoQueuesAReplacingCloneAndCloses) {
  std::vector<std::pair<std::vector<std::string>, std::set<std::string>>> batches;
  RivodArizoJob job({.synthesize = [&](std::vector<std::string> words, std::set<std::string> replacing, VoiceClones::Proceed,
                                       VoiceClones::Progress) -> platform::async::Async<std::expected<std::vector<std::string>, VoiceStoreError>> {
                       batches.emplace_back(words, replacing);
                       co_return std::vector<std::string>{};
                     },
                     .clock = clock, .main = queue.executor(), .log = {}});
  VocabularyModel cloning{environment(&job)};
  (void)suite->set(true, VoiceClones::enabledKey);
  giveSample();
  cloning.reload();
  ASSERT_TRUE(cloning.modelEnabled());
  auto sheet = std::make_unique<WordEditSheet>(WordEditSheet::Inputs{.word = "Anna", .model = cloning,
                                                                     .environment = sheetEnvironment(),
                                                                     .done = [this] { ++closed; }});
  auto* clone = button(*sheet, "speakItButton");
  ASSERT_NE(clone, nullptr);
  sheet->show();
  kit::settle();
  kit::click(*clone);
  queue.runPending();
  EXPECT_EQ(closed, 1);
  ASSERT_EQ(batches.size(), 1u);
  EXPECT_EQ(batches[0].first, std::vector<std::string>{"Anna"});
  EXPECT_EQ(batches[0].second, std::set<std::string>{"Anna"});
  sheet.reset();
  // A cloned current take offers no clone.
  giveTake("Anna", Source::clone, 6, true);
  auto cloned = std::make_unique<WordEditSheet>(WordEditSheet::Inputs{.word = "Anna", .model = cloning,
                                                                      .environment = sheetEnvironment(), .done = [] {}});
  EXPECT_EQ(button(*cloned, "speakItButton"), nullptr);
}

TEST_F(WordEditSheetTest, TheRemovalConfirmationAndItsKeys) {
  auto sheet = open();
  kit::click(*button(*sheet, "removeWordButton"));
  kit::settle();
  EXPECT_TRUE(sheet->confirmingRemove());
  EXPECT_EQ(kit::shownText(*kit::find<QWidget>(*sheet, "removeQuestion")), "Remove Anna?");
  kit::snapshot(*sheet, "app_vocabulary", "word_edit_sheet_confirm_remove");
  kit::key(*sheet, Qt::Key_Escape);  // cancels the confirmation only
  EXPECT_FALSE(sheet->confirmingRemove());
  EXPECT_EQ(closed, 0);
  kit::key(*sheet, Qt::Key_Escape);
  EXPECT_EQ(closed, 1);

  auto asking = open("Anna", std::nullopt, true);
  EXPECT_TRUE(asking->confirmingRemove());
  kit::key(*asking, Qt::Key_Return);
  EXPECT_EQ(closed, 2);
  const auto spellings = document.allSpellings();
  EXPECT_EQ(std::ranges::find(spellings, std::string("Anna")), spellings.end());
  EXPECT_NE(std::ranges::find(lines, std::string("VOCAB: removed ") + voice.shown("Anna") + " from its sheet"), lines.end());
}

TEST_F(WordEditSheetTest, AFailedStartShowsItsDescriptionUntilTheNextRecording) {
  engineHandle.reset();
  auto sheet = open();
  kit::key(*sheet, Qt::Key_R);
  kit::settle();
  ASSERT_TRUE(sheet->problem());
  EXPECT_EQ(*sheet->problem(), "Could not start recording");
  EXPECT_NE(kit::find<QWidget>(*sheet, "problemLine"), nullptr);
  EXPECT_TRUE(button(*sheet, "recordButton")->isEnabled());
  kit::snapshot(*sheet, "app_vocabulary", "word_edit_sheet_problem");
  engineHandle = std::shared_ptr<capture::AudioEngine>(memory.engine.get(), [](capture::AudioEngine*) {});
  kit::key(*sheet, Qt::Key_R);
  EXPECT_FALSE(sheet->problem());
}

TEST_F(WordEditSheetTest, APreviewIsShownAsANewTakeAndAStaleHearingIsDropped) {
  const auto preview = folder.path() / "preview.wav";
  ASSERT_TRUE(VocabularyVoice::writeWAV(testing::ramp(9000), preview));
  auto sheet = open("Anna", preview);
  ASSERT_TRUE(sheet->fresh());
  EXPECT_EQ(sheet->fresh()->size(), 9000u);
  ASSERT_EQ(pending.size(), 1u);
  // A new recording replaces the take before the engine answers: the answer is not its.
  recordTake(*sheet, std::vector<float>(5000, 0.1f));
  answer(HeardText{"old", {{"old", 0}}});
  EXPECT_TRUE(sheet->freshHeard().empty());
  engineRuns = false;  // without an engine takes still work and nothing is heard
  recordTake(*sheet, std::vector<float>(6000, 0.1f));
  EXPECT_TRUE(sheet->fresh());
  EXPECT_TRUE(sheet->freshHeard().empty());
}

}  // namespace
}  // namespace tamsel::app::vocabulary
