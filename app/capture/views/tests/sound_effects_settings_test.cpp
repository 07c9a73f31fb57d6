// The sounds row over the real application state and sound cues (sox-made packs, the null audio
// output) on a clock the test drives: the picker and its settings, the preview's pacing and "Stop",
// and custom imports with their alert.
#include "app/capture/views/sound_effects_settings.h"

#include <fstream>

#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QToolButton>

#include "app/capture/sound_effects.h"
#include "app/settings/views/match_text.h"
#include "app/views/kit/setting_line.h"
#include "app/state/tests/state_test_support.h"
#include "platform/audio_file/audio_file.h"
#include "platform/audio_output/null_audio_output.h"
#include "platform/testing/run_command.h"
#include "platform/ui/testing/view_test_kit.h"

namespace tamsel::app::capture_views {
namespace {

namespace fs = std::filesystem;
namespace kit = platform::ui::testing;
using capture::SoundEffects;
using capture::SoundEvent;
using namespace std::chrono_literals;

void makeCue(const fs::path& path, double seconds) {
  fs::create_directories(path.parent_path());
  platform::testing::runCommand("sox -n -r 48000 -c 1 -b 16 " + path.string() + " synth " + std::to_string(seconds) +
                                " sine 800 gain -12");
}

void writeText(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

class SoundEffectsSettingsTest : public testing::StateFixture {
 protected:
  void SetUp() override {
    // "Keyboards" has no start-failure cue; "Soft" has no files at all.
    const fs::path keyboards = folder.path() / "SoundPacks" / "Keyboards";
    makeCue(keyboards / "start.wav", 0.5);
    makeCue(keyboards / "commit.wav", 0.05);
    makeCue(keyboards / "submit.wav", 0.06);
    makeCue(keyboards / "cancel.wav", 0.07);
    writeText(keyboards / "pack.json", R"({"name": "Keyboards", "order": 0, "sounds": {"recordingStarted": "start.wav",
              "commit": "commit.wav", "commitSubmit": "submit.wav", "cancel": "cancel.wav"}})");
    writeText(folder.path() / "SoundPacks" / "Soft" / "pack.json", R"({"name": "Soft", "order": 1})");
    state = makeState();
    effects = std::make_unique<SoundEffects>(capture::SoundPack::loadAll(folder.path() / "SoundPacks"),
                                             folder.path() / "custom", state->sharedStore(), output, SoundEffects::Log{});
  }
  std::unique_ptr<SoundEffectsSettings> makeView() {
    auto view = std::make_unique<SoundEffectsSettings>(
        SoundEffectsSettings::Services{.appState = *state,
                                       .effects = *effects,
                                       .main = driven.main.executor(),
                                       .clock = clock,
                                       .chooseFile = [this](QWidget&, auto reply) { reply(chooserAnswer); }});
    view->resize(520, 300);
    view->show();
    kit::settle();
    return view;
  }
  // Picks the entry whose value is `value`, as a click in the pop-up does.
  static void pick(SoundEffectsSettings& view, const QString& value) {
    const int index = view.picker().findData(value);
    ASSERT_GE(index, 0) << value.toStdString();
    view.picker().setCurrentIndex(index);
    view.picker().activated(index);  // the signal a click in the pop-up sends
    kit::settle();
  }
  static QString detail(SoundEffectsSettings& view) {
    auto* text = view.line().detail();
    return text != nullptr && kit::isShown(*text) ? QString::fromStdString(text->source()) : QString();
  }
  void advance(platform::Clock::Duration step) {
    clock.advance(step);
    driven.main.runPending();
    kit::settle();
  }
  std::size_t played() const { return output.played().size(); }
  static QWidget& row(SoundEffectsSettings& view, const char* raw) {
    auto* found = kit::find(view.customRows(), QString("soundRow.") + raw);
    EXPECT_NE(found, nullptr) << raw;
    return *found;
  }
  static QString source(SoundEffectsSettings& view, const char* raw) {
    return kit::find<QLabel>(row(view, raw), "soundSource")->text();
  }

  QApplication& qt = kit::app();
  std::shared_ptr<AppState> state;
  platform::NullAudioOutput output;
  std::unique_ptr<SoundEffects> effects;
  SoundEffectsSettings::Chosen chooserAnswer = std::optional<fs::path>();
};

TEST_F(SoundEffectsSettingsTest, CuesOffHideThePreviewAndTheCustomRowsAndAPickTurnsThemOnAndStores) {
  (void)shared->set(platform::DefaultsValue(std::string("custom")), SoundEffects::packKey);
  state->setSoundEffectsEnabled(false);
  auto view = makeView();
  EXPECT_EQ(view->picker().currentText(), "Off");
  EXPECT_FALSE(kit::isShown(view->previewButton()));
  EXPECT_FALSE(kit::isShown(view->customRows()));
  // The picker's entries: Off, the packs in their order, Custom, with separators between.
  QStringList entries;
  for (int i = 0; i < view->picker().count(); ++i) entries << view->picker().itemText(i);
  EXPECT_EQ(entries, (QStringList{"Off", "", "Keyboards", "Soft", "", "Custom"}));
  kit::snapshot(*view, "audio_views", "sounds_off");

  pick(*view, "Soft");
  EXPECT_TRUE(state->soundEffectsEnabled());
  EXPECT_TRUE(shared->boolForKey(AppState::Keys::soundEffectsEnabled));
  EXPECT_EQ(shared->stringForKey(SoundEffects::packKey), "Soft");
  EXPECT_EQ(effects->selectedPackID(), "Soft");  // what the cues play now
  EXPECT_TRUE(kit::isShown(view->previewButton()));
  EXPECT_FALSE(kit::isShown(view->customRows()));

  pick(*view, "off");
  EXPECT_FALSE(state->soundEffectsEnabled());
  EXPECT_EQ(shared->stringForKey(SoundEffects::packKey), "Soft");  // kept
  pick(*view, "custom");
  EXPECT_TRUE(kit::isShown(view->customRows()));
  EXPECT_EQ(view->customRows().findChildren<QWidget*>(QRegularExpression("^soundRow\\.")).size(), 5);
}

TEST_F(SoundEffectsSettingsTest, ARemovedPackShowsAndPreviewsKeyboardsAndKeepsTheStoredID) {
  (void)shared->set(platform::DefaultsValue(std::string("Retired")), SoundEffects::packKey);
  auto view = makeView();
  EXPECT_EQ(view->choice(), "Keyboards");
  EXPECT_EQ(view->picker().currentText(), "Keyboards");
  view->previewButton().click();
  driven.main.runPending();
  EXPECT_EQ(view->previewing(), SoundEvent::recordingStarted);
  EXPECT_EQ(played(), 1u);  // "Retired" has no files: a cue sounding is the Keyboards one
  EXPECT_EQ(shared->stringForKey(SoundEffects::packKey), "Retired");
}

TEST_F(SoundEffectsSettingsTest, APreviewWaitsAtLeastPointEightSecondsPerCueAndNamesEach) {
  // "Soft" has no files: nothing plays, and every wait is 0.35 + 0.45 s.
  (void)shared->set(platform::DefaultsValue(std::string("Soft")), SoundEffects::packKey);
  auto view = makeView();
  view->previewButton().click();
  driven.main.runPending();
  kit::settle();
  for (SoundEvent event : capture::allSoundEvents) {
    EXPECT_EQ(view->previewing(), event);
    EXPECT_EQ(detail(*view), QString("Playing: ") + capture::title(event).data());
    EXPECT_EQ(view->previewButton().text(), "Stop");
    advance(799ms);
    EXPECT_EQ(view->previewing(), event) << "still waiting";
    advance(1ms);
  }
  EXPECT_FALSE(view->previewing());
  EXPECT_EQ(detail(*view), "");
  EXPECT_EQ(view->previewButton().text(), "Preview");
  EXPECT_EQ(played(), 0u);

  // The Keyboards start cue lasts 0.5 s: its wait is 0.95 s; the start-failure cue is missing.
  pick(*view, "Keyboards");
  view->previewButton().click();
  driven.main.runPending();
  advance(949ms);
  EXPECT_EQ(view->previewing(), SoundEvent::recordingStarted);
  advance(1ms);
  EXPECT_EQ(view->previewing(), SoundEvent::commit);
  EXPECT_EQ(played(), 2u);
}

TEST_F(SoundEffectsSettingsTest, StopAfterTheThirdCuePlaysNoFourth) {
  auto view = makeView();
  view->previewButton().click();
  driven.main.runPending();
  advance(950ms);
  advance(800ms);
  ASSERT_EQ(view->previewing(), SoundEvent::commitSubmit);
  EXPECT_EQ(played(), 3u);
  advance(300ms);
  view->previewButton().click();  // "Stop"
  kit::settle();
  EXPECT_FALSE(view->previewing());
  EXPECT_EQ(detail(*view), "");
  EXPECT_EQ(view->previewButton().text(), "Preview");
  advance(5s);
  EXPECT_EQ(played(), 3u);
  EXPECT_FALSE(view->previewing());

  // A preview runs on when the view goes, to its end.
  view->previewButton().click();
  driven.main.runPending();
  view.reset();
  for (int i = 0; i < 5; ++i) advance(1s);
  EXPECT_EQ(played(), 3u + 4u);  // Keyboards has four of the five cues
}

TEST_F(SoundEffectsSettingsTest, CustomImportsShowYourFileAndPlayOnceAndFailuresShowTheAlert) {
  (void)shared->set(platform::DefaultsValue(std::string("custom")), SoundEffects::packKey);
  auto view = makeView();
  ASSERT_TRUE(kit::isShown(view->customRows()));
  // No custom file yet: the default's name, reset disabled, play only where Keyboards has a cue.
  EXPECT_EQ(source(*view, "commit"), "Keyboards");
  EXPECT_FALSE(kit::find<QToolButton>(row(*view, "commit"), "resetButton")->isEnabled());
  EXPECT_TRUE(kit::find<QToolButton>(row(*view, "commit"), "playButton")->isEnabled());
  EXPECT_FALSE(kit::find<QToolButton>(row(*view, "startFailure"), "playButton")->isEnabled());
  kit::find<QToolButton>(row(*view, "commit"), "playButton")->click();
  EXPECT_EQ(played(), 1u);

  // A stereo 44.1 kHz cue made by sox.
  const fs::path mine = folder.path() / "mine.flac";
  platform::testing::runCommand("sox -n -r 44100 -c 2 " + mine.string() + " synth 0.3 sine 440 gain -10");
  chooserAnswer = std::optional(mine);
  kit::find<QPushButton>(row(*view, "commit"), "chooseButton")->click();
  kit::settle();
  EXPECT_FALSE(view->importing());
  EXPECT_EQ(view->customRevision(), 1);
  EXPECT_EQ(played(), 2u);  // the new sound, once
  EXPECT_EQ(source(*view, "commit"), "Your file");
  EXPECT_TRUE(kit::find<QToolButton>(row(*view, "commit"), "resetButton")->isEnabled());
  ASSERT_TRUE(effects->customURL(SoundEvent::commit));
  EXPECT_NEAR(platform::AudioFile::open(*effects->customURL(SoundEvent::commit))->duration(), 0.3, 1e-3);
  EXPECT_FALSE(view->alert());
  kit::snapshot(*view, "audio_views", "sounds_custom");

  // Off and Custom again: the file chosen before is still there.
  pick(*view, "off");
  pick(*view, "custom");
  EXPECT_EQ(source(*view, "commit"), "Your file");

  // Failures: a text file, a six-second sound, and the chooser's own failure.
  const fs::path text = folder.path() / "notes.wav";
  writeText(text, "not audio");
  const fs::path longCue = folder.path() / "long.wav";
  platform::testing::runCommand("sox -n -r 16000 -c 1 " + longCue.string() + " synth 6 sine 300");
  const struct {
    SoundEffectsSettings::Chosen answer;
    std::string message;
  } failures[] = {{std::optional(text), "Tamsel can't read that file as audio."},
                  {std::optional(longCue), "That sound is 6 seconds long. Pick one under 5 seconds."},
                  {std::unexpected(std::string("The folder could not be read.")), "The folder could not be read."}};
  for (const auto& failure : failures) {
    chooserAnswer = failure.answer;
    kit::find<QPushButton>(row(*view, "cancel"), "chooseButton")->click();
    kit::settle();
    EXPECT_EQ(view->importError(), failure.message);
    ASSERT_NE(view->alert(), nullptr);
    EXPECT_EQ(view->alert()->text().toStdString(), failure.message);
    EXPECT_EQ(view->alert()->windowTitle(), "Can't use that sound");
    EXPECT_EQ(view->customRevision(), 1);
    EXPECT_EQ(played(), 2u);
    EXPECT_FALSE(effects->customURL(SoundEvent::cancel));
    view->alert()->button(QMessageBox::Ok)->click();
    kit::settle();
    EXPECT_FALSE(view->importError());
    EXPECT_FALSE(view->alert());
  }

  // Closing the chooser without a choice does nothing.
  chooserAnswer = std::optional<fs::path>();
  kit::find<QPushButton>(row(*view, "cancel"), "chooseButton")->click();
  EXPECT_FALSE(view->importing());
  EXPECT_FALSE(view->alert());

  // Back to the default: the file goes and the row says "Keyboards" again.
  kit::find<QToolButton>(row(*view, "commit"), "resetButton")->click();
  kit::settle();
  EXPECT_EQ(view->customRevision(), 2);
  EXPECT_FALSE(effects->customURL(SoundEvent::commit));
  EXPECT_EQ(source(*view, "commit"), "Keyboards");
}

}  // namespace
}  // namespace tamsel::app::capture_views

namespace tamsel::app::capture_views {
namespace {

// The desktop's chooser answers once: the chosen file, or nothing when it is closed without one.
TEST(AudioFileChooser, AnswersOnceWithTheFileOrNothing) {
  kit::app();
  platform::testing::TempFolder folder("chooser");
  const fs::path cue = folder.path() / "cue.wav";
  makeCue(cue, 0.1);
  QWidget host;
  host.show();
  std::vector<SoundEffectsSettings::Chosen> replies;
  const auto open = [&] {
    SoundEffectsSettings::chooseAudioFile(host, [&](SoundEffectsSettings::Chosen chosen) { replies.push_back(chosen); });
    auto* dialog = host.findChild<QFileDialog*>();
    EXPECT_NE(dialog, nullptr);
    return dialog;
  };
  QFileDialog* dialog = open();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->fileMode(), QFileDialog::ExistingFile);
  EXPECT_TRUE(dialog->mimeTypeFilters().contains("audio/flac"));
  dialog->setDirectory(QString::fromStdString(folder.path().string()));
  dialog->selectFile(QString::fromStdString(cue.string()));
  static_cast<QDialog*>(dialog)->accept();  // the file dialog's own accept, as "Open" does
  kit::settle();
  ASSERT_EQ(replies.size(), 1u);
  ASSERT_TRUE(replies[0] && *replies[0]);
  EXPECT_EQ(fs::weakly_canonical(**replies[0]), fs::weakly_canonical(cue));

  dialog = open();
  ASSERT_NE(dialog, nullptr);
  dialog->reject();
  kit::settle();
  ASSERT_EQ(replies.size(), 2u);
  EXPECT_TRUE(replies[1] && !*replies[1]);
}

}  // namespace
}  // namespace tamsel::app::capture_views
