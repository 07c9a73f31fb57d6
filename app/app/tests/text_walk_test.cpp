// The capture tour's screens as the application builds them (setup, main window and lessons, tray
// panel, report steps, notices, a vocabulary word, the whole settings page), read for their texts:
// none may speak of macOS ("Mac", "Finder", "Dock", "⌘", "⌥", "fn", "TIS", "Option key") or name a
// product the Linux program does not run. scripts/check_words.py reads every literal of the sources.
// At the smallest size each screen's window allows, the layout check finds no text cut short.
#include <functional>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include <QLabel>
#include <QPlainTextEdit>

#include "app/app/settings_window_setup.h"
#include "app/capture/device_catalog.h"
#include "app/capture/sound_effects.h"
#include "app/main_window/overview_builder.h"
#include "app/main_window/sealed_text_view.h"
#include "app/onboarding/views/lesson_bar.h"
#include "app/onboarding/views/onboarding_view.h"
#include "app/settings/views/pages/menu_bar_view.h"
#include "app/reports/recording_health.h"
#include "app/reports/report_send.h"
#include "app/reports/sent_reports.h"
#include "app/reports/views/dictation_report_window.h"
#include "app/snapshots/l10n_tour.h"
#include "app/vocabulary/corrections/taught_word_file.h"
#include "app/vocabulary/voice/vocabulary_voice.h"
#include "engine/vocabulary/dictation_vocabulary.h"
#include "engine/adapter/transcription_service.h"
#include "app/snapshots/screen_texts.h"
#include "app/state/tests/state_test_support.h"
#include "platform/audio_device/audio_device_catalog.h"
#include "platform/audio_output/null_audio_output.h"
#include "platform/http/http_client.h"
#include "platform/session/software_updater.h"
#include "platform/ui/testing/layout_check.h"
#include "platform/ui/testing/view_test_kit.h"

namespace tamsel::app {
namespace {

namespace kit = platform::ui::testing;
namespace L10n = snapshots::L10nCapture;

class TextWalk : public testing::StateFixture {
 protected:
  void SetUp() override {
    kit::app();
    state = makeState();
    reports_views::DictationReportWindow::shared().configure(
        {.center = notifications,
         .main = driven.main,
         .output = output,
         .clock = clock,
         .sources = {.reportFolder = folder.path() / "reports",
                     .previewFolder = [this]() -> std::expected<std::filesystem::path, std::string> { return folder.path() / "preview"; },
                     .logFile = folder.path() / "tamsel.log",
                     .service = DictationReports::ReportService::standard(),
                     .client = client,
                     .sent = sent,
                     .textLog = [](std::string_view) {},
                     .spellings = [] { return std::vector<std::string>{}; },
                     .addWord = [](std::string) {}},
         .draw = [](std::size_t) { return std::size_t{6}; }});
  }

  SettingsWindowSetup settingsSetup() {
    return {.main = driven.queue,
            .clock = clock,
            .textLog = [](std::string_view) {},
            .navigator = navigator,
            .pages = pages,
            .words = &vocabularyWords,
            .voice = &voice,
            .appGroup = shared,
            .synced = [] { return std::shared_ptr<SyncedSettings>(); },
            .output = output,
            .effects = effects,
            .catalog = catalog,
            .audioEngine = [] { return std::shared_ptr<capture::AudioEngine>(); },
            .speechEngine = []() -> engine::adapter::QwenEngine* { return nullptr; },
            .taughtWords = taughtWords,
            .transcription = transcription,
            .shareFolder = folder.path() / "share",
            .snapshot = true,
            .services = {.standard = standard.get(), .center = &notifications, .recordings = folder.path() / "recordings"}};
  }

  void walk(const std::function<std::optional<QSize>(QWidget&)>& sized,
            const std::function<void(const std::string& id, QWidget& view)>& read);

  std::shared_ptr<AppState> state;
  platform::NullAudioOutput output{clock};
  platform::AudioDeviceCatalog devices{{}};
  capture::DeviceCatalog catalog{devices, notifications};
  capture::SoundEffects effects{{}, folder.path() / "sounds", *standard, output, {}};
  platform::session::NullSoftwareUpdater updater;
  engine::vocabulary::DictationVocabulary vocabularyWords{{.container = folder.path() / "container",
                                                           .voiceRoot = folder.path() / "voice",
                                                           .log = [](const std::string&) {},
                                                           .now = [] { return std::chrono::system_clock::now(); }}};
  vocabulary::VocabularyVoice voice{{.root = folder.path() / "voice", .log = [](const std::string&) {}}};
  corrections::TaughtWordFile taughtWords{folder.path() / "hotwords", nullptr};
  engine::adapter::TranscriptionService transcription;
  platform::HttpClient client{clock};
  SentReports sent{folder.path() / "sent.json"};
  reports::RecordingHealth health{[](std::string_view) {}, driven.queue};
};

// Each screen of the tour built, shown at `sized` (its own size when that gives none), settled and
// handed to `read`.
void TextWalk::walk(const std::function<std::optional<QSize>(QWidget&)>& sized,
                    const std::function<void(const std::string& id, QWidget& view)>& read) {
  const auto setupView = onboarding_views::setupViewBuilder({.openMainWindow = [](std::string_view) {},
                                                            .textLog = [](std::string_view) {},
                                                            .main = driven.main.executor(),
                                                            .clock = &clock});
  const auto overview = main_window::overviewBuilder(
      {.website = "https://tamsel.example", .health = &health, .setupView = setupView, .lessons = onboarding_views::lessonSlots()});
  const auto settings = settingsWindowBuilder(settingsSetup());
  const auto word = wordSnapshotBuilder(settingsSetup());
  const L10n::TourViews views{
      .onboarding = [&](OnboardingStep step) { return setupView(*state, SetupRequest::fresh(step), [] {}); },
      .overview = [&] { return overview(*state); },
      .previewLesson = [&](LessonID lesson, int step) { lessons.preview(lesson, step); },
      .stopLesson = [&] { lessons.stop(); },
      .menu = [&]() -> QWidget* {
        return new settings_pages::MenuBarView(*state, {.openMainWindow = [](std::string_view) {},
                                               .quit = [](std::string_view) {},
                                               .readSummary = [] { return ModelSummary{}; },
                                               .textLog = [](std::string_view) {}});
      },
      .report = [&](int step) -> QWidget* {
        using reports_views::ReportStep;
        return reports_views::DictationReportWindow::shared().snapshotView(*state, step == 0 ? ReportStep::reproduce : ReportStep::cause);
      },
      .spellings = [] { return std::vector<std::string>{}; },
      .word = [&](const std::string& spelling, bool remove) { return word(*state, {spelling, std::nullopt, remove}); },
      .settings = [&] { return settings(*state, updater); }};

  for (const auto& screen : L10n::tour(views, folder.path())) {
    if (screen.prepare) screen.prepare();
    std::unique_ptr<QWidget> view(screen.view());
    ASSERT_NE(view, nullptr) << screen.id;
    view->resize(screen.size.value_or(view->sizeHint()));
    view->show();
    driven.settle();
    kit::settle();
    if (const auto size = sized(*view)) {
      view->resize(*size);
      driven.settle();
      kit::settle();
    }
    read(screen.id, *view);
    view.reset();
    if (screen.cleanup) screen.cleanup();
  }
}

TEST_F(TextWalk, NoScreenOfTheTourNamesAnotherSystem) {
  int read = 0;
  walk([](QWidget&) { return std::nullopt; }, [&](const std::string& id, QWidget& view) {
    for (const auto& text : snapshots::screenTexts(view)) {
      ++read;
      const auto found = snapshots::foreignSystemWords(text);
      EXPECT_TRUE(found.empty()) << id << ": \"" << text << "\" names " << found.front();
    }
  });
  EXPECT_GT(read, 200) << "the walk read the screens' texts";
}

// Each screen of the tour as narrow and as low as its window lets it be: no text is cut short, no
// part runs out of its place (the settings window with every section, setup's steps, the overview
// with its lesson bars).
TEST_F(TextWalk, NoScreenOfTheTourCutsATextAtItsSmallest) {
  int checked = 0;
  walk([](QWidget& view) { return std::optional(view.minimumSize().expandedTo(view.minimumSizeHint())); },
       [&](const std::string& id, QWidget& view) {
         SCOPED_TRACE(id + " at " + std::to_string(view.width()) + "x" + std::to_string(view.height()));
         kit::expectSoundLayout(view);
         ++checked;
       });
  EXPECT_GT(checked, 10);
}

}  // namespace
}  // namespace tamsel::app
