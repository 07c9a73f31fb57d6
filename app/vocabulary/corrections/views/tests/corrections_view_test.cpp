// The corrections page over the empty store of this system and over a fixture store, on a clock the
// test moves: the empty state, the add card after the search's 0.35 s with only the personal row,
// the enrollment sheet it opens, the rows, filter, language menu and rename popover, and a finished
// enrollment reloading the list. One snapshot of the page with its add card, one with words.
#include <gtest/gtest.h>

#include <QAction>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include "app/vocabulary/corrections/testing/fixture_store.h"
#include "app/vocabulary/corrections/views/corrections_page.h"
#include "app/vocabulary/corrections/views/corrections_view.h"
#include "app/vocabulary/enrollment/testing/flow_environment.h"
#include "app/vocabulary/enrollment/testing/scripted_audio.h"
#include "app/vocabulary/enrollment/views/continuous_enroll_view.h"
#include "engine/adapter/transcription_service.h"
#include "platform/async/main_queue.h"
#include "platform/audio_device/virtual_audio_devices.h"
#include "platform/audio_output/null_audio_output.h"
#include "platform/testing/temp_folder.h"
#include "platform/ui/testing/keyboard_walk.h"
#include "platform/ui/testing/view_test_kit.h"

namespace tamsel::app::corrections {
namespace {

namespace kit = platform::ui::testing;
using namespace std::chrono_literals;

struct CorrectionsViewTest : kit::ViewTest {
  void make(TaughtWordStore& store) {
    view = std::make_unique<CorrectionsView>(CorrectionsView::Environment{
        .model = {.store = store, .preferredLanguage = {}, .output = output, .clock = clock, .main = queue.executor()},
        .enrollment = [this] { return enrollment::testing::flowEnvironment(audio, output, service, clock, queue.executor()); }});
    view->resize(720, 600);
    view->show();
    run();
  }
  void run() {
    queue.runPending();
    kit::settle();
  }
  void pass(platform::Clock::Duration time) {
    clock.advance(time);
    run();
  }
  void type(const QString& text) {
    auto& field = *kit::find<QLineEdit>(*view, "corrections.field");
    field.setFocus();
    field.selectAll();
    if (text.isEmpty()) QTest::keyClick(&field, Qt::Key_Backspace);
    QTest::keyClicks(&field, text);
    run();
  }
  bool shows(const char* name) const {
    QWidget* found = kit::find(*view, name);
    return found != nullptr && kit::isShown(*found);
  }
  // The page goes and the tasks of the page and its sheet end, before the store does.
  void drain() {
    view.reset();
    for (int i = 0; i < 20; ++i) pass(120ms);
  }
  ~CorrectionsViewTest() override { drain(); }

  std::shared_ptr<enrollment::testing::ScriptedAudio> audio = std::make_shared<enrollment::testing::ScriptedAudio>();
  platform::NullAudioOutput output;
  engine::adapter::TranscriptionService service;
  platform::ManualClock clock;
  platform::MainQueue queue;
  std::unique_ptr<CorrectionsView> view;
};

TEST_F(CorrectionsViewTest, TheEmptyStoreShowsTheEmptyStateAndTheAddCardOpensEnrollment) {
  testing::FixtureStore store;  // holds nothing
  make(store);
  EXPECT_TRUE(shows("corrections.empty"));
  EXPECT_EQ(kit::shownText(*kit::find(*view, "corrections.empty")), "No corrections yet — type a word above to add it.");
  EXPECT_EQ(kit::shownText(*kit::find<QToolButton>(*view, "corrections.language")).contains("English"), true);
  EXPECT_FALSE(shows("corrections.addCard"));

  type("Quinoa");
  EXPECT_TRUE(shows("corrections.addCard"));  // at once, with the personal row
  pass(350ms);                                // the search ran and found nothing
  EXPECT_FALSE(view->model().searching());
  EXPECT_EQ(view->model().searchesStarted(), 1);
  EXPECT_EQ(kit::find(*view, "corrections.result"), nullptr);
  EXPECT_EQ(kit::shownText(*kit::find(*view, "corrections.personalTitle")), "Add “Quinoa” as your own word");
  kit::snapshot(*view, "corrections_view", "add_card");
  kit::expectKeyboardWalk(*view, {"corrections.language", "corrections.field", "corrections.personal"});

  kit::click(*kit::find<QPushButton>(*view, "corrections.personal"));
  run();
  ASSERT_NE(view->enrollmentSheet(), nullptr);
  auto* screen = kit::find<enrollment::ContinuousEnrollView>(*view->enrollmentSheet(), "enroll.view");
  ASSERT_NE(screen, nullptr);
  EXPECT_EQ(screen->flow().spelling(), "Quinoa");
  EXPECT_EQ(screen->flow().language(), "English");
  EXPECT_EQ(screen->flow().beat(), enrollment::Beat::capture);
  EXPECT_TRUE(audio->recording);
  EXPECT_TRUE(kit::find<QLineEdit>(*view, "corrections.field")->text().isEmpty());
  EXPECT_FALSE(shows("corrections.addCard"));

  kit::click(*kit::find<QPushButton>(*view->enrollmentSheet(), "enroll.close"));
  run();
  EXPECT_EQ(view->enrollmentSheet(), nullptr);
  EXPECT_FALSE(audio->recording);
  EXPECT_FALSE(view->model().editingWord());
}

struct FixtureViewTest : CorrectionsViewTest {
  FixtureViewTest() {
    store.byLanguage["English"] = {{"New York", 1, "", 7}, {"Newark", 0, "ˈnuːɚk", 2}, {"Boston", 3, "", 0}};
    store.byLanguage["German"] = {{"Zürich", 2, "", 1}};
    store.languages = {{"english", 3}, {"german", 1}};
    make(store);
  }
  ~FixtureViewTest() override { drain(); }
  testing::FixtureStore store;
};

TEST_F(FixtureViewTest, RowsFilterAndTheLanguageMenu) {
  ASSERT_TRUE(shows("corrections.list"));
  EXPECT_TRUE(shows("corrections.row.Boston"));
  EXPECT_EQ(kit::shownText(*kit::find(*kit::find(*view, "corrections.row.Newark"), "corrections.ipa")), "/ˈnuːɚk/");
  EXPECT_EQ(kit::shownText(*kit::find(*kit::find(*view, "corrections.row.New York"), "corrections.takes")), "1 take");
  EXPECT_EQ(kit::find(*view, "corrections.row.Boston")->findChild<QWidget*>("corrections.applied")->toolTip(),
            "0 corrections applied");
  EXPECT_FALSE(kit::find<QPushButton>(*kit::find(*view, "corrections.row.Boston"), "corrections.play")->isEnabled());
  kit::snapshot(*view, "corrections_view", "words");

  type("new york");  // a taught word in another case: no add card
  EXPECT_FALSE(shows("corrections.addCard"));
  EXPECT_TRUE(shows("corrections.row.New York"));
  EXPECT_FALSE(shows("corrections.row.Boston"));
  type("xyz");
  EXPECT_TRUE(shows("corrections.addCard"));
  EXPECT_FALSE(shows("corrections.list"));
  EXPECT_FALSE(shows("corrections.empty"));  // words exist, none matches

  QMenu& menu = *kit::find<QToolButton>(*view, "corrections.language")->menu();
  QAction* german = menu.findChild<QAction*>("corrections.language.German");
  ASSERT_NE(german, nullptr);
  EXPECT_TRUE(german->text().endsWith("·  1"));
  german->trigger();
  run();
  type("");
  EXPECT_TRUE(shows("corrections.row.Zürich"));
  EXPECT_EQ(store.listed.back(), "German");
}

TEST_F(FixtureViewTest, TheRenamePopoverAllowsOnlyCaseAndSpacing) {
  kit::click(*kit::find<QPushButton>(*kit::find(*view, "corrections.row.New York"), "corrections.rename"));
  run();
  ASSERT_NE(view->renamePopover(), nullptr);
  auto& field = *kit::find<QLineEdit>(*view->renamePopover(), "rename.field");
  auto& commit = *kit::find<QPushButton>(*view->renamePopover(), "rename.commit");
  EXPECT_FALSE(commit.isEnabled());  // unchanged
  field.selectAll();
  QTest::keyClicks(&field, "Newark");
  run();
  EXPECT_TRUE(kit::isShown(*kit::find(*view->renamePopover(), "rename.warning")));
  EXPECT_FALSE(commit.isEnabled());
  field.selectAll();
  QTest::keyClicks(&field, "new york");
  run();
  EXPECT_FALSE(kit::isShown(*kit::find(*view->renamePopover(), "rename.warning")));
  ASSERT_TRUE(commit.isEnabled());
  kit::click(commit);
  run();
  EXPECT_EQ(store.renamed, std::vector<std::string>{"english/New York->new york"});  // the most taught language, by its key
  EXPECT_EQ(view->renamePopover(), nullptr);
}

// The page, the rename popover and the enrollment sheet by the keyboard: Tab in reading order with
// rings; Escape closes the popover, and Escape and Ctrl+W the sheet, ending the edit.
TEST_F(FixtureViewTest, ThePageItsPopoverAndItsSheetByTheKeyboard) {
  std::vector<QString> order = {"corrections.language", "corrections.field"};
  for (int row = 0; row < 3; ++row)  // no take to play in the fixture: Play is off
    for (const char* control : {"corrections.rename", "corrections.edit", "corrections.remove"}) order.emplace_back(control);
  kit::expectKeyboardWalk(*view, order);

  kit::click(*kit::find<QPushButton>(*kit::find(*view, "corrections.row.New York"), "corrections.rename"));
  run();
  ASSERT_NE(view->renamePopover(), nullptr);
  kit::expectKeyboardWalk(*view->renamePopover(), {"rename.field", "rename.cancel"});  // Rename waits for a change
  kit::press(*view->renamePopover(), Qt::Key_Escape);
  run();
  EXPECT_EQ(view->renamePopover(), nullptr);
  EXPECT_FALSE(view->model().renamingWord());

  const auto open = [&]() -> QWidget* {
    kit::click(*kit::find<QPushButton>(*kit::find(*view, "corrections.row.Boston"), "corrections.edit"));
    run();
    return view->enrollmentSheet();
  };
  ASSERT_NE(open(), nullptr);
  kit::expectKeyboardWalk(*view->enrollmentSheet(), {"enroll.close"});
  kit::press(*view->enrollmentSheet(), Qt::Key_Escape);
  run();
  kit::expectClosesOnEscapeAndCtrlW(open);
  run();
  EXPECT_EQ(view->enrollmentSheet(), nullptr);
  EXPECT_FALSE(view->model().editingWord());
}

TEST_F(FixtureViewTest, AFinishedEnrollmentReloadsTheList) {
  kit::click(*kit::find<QPushButton>(*kit::find(*view, "corrections.row.Boston"), "corrections.edit"));
  run();
  ASSERT_NE(view->enrollmentSheet(), nullptr);
  auto& flow = kit::find<enrollment::ContinuousEnrollView>(*view->enrollmentSheet(), "enroll.view")->flow();
  EXPECT_EQ(flow.spelling(), "Boston");
  flow.heardPartial("that's about it");
  pass(120ms);
  ASSERT_EQ(flow.beat(), enrollment::Beat::reading);
  flow.heardPartial("I'm going to say the word Boston let's talk about Boston for a second here's Boston one more time");
  audio->setLevel(0.5f);
  pass(120ms);
  audio->setLevel(0);
  for (int i = 0; i < 6; ++i) pass(120ms);
  ASSERT_EQ(flow.beat(), enrollment::Beat::done);
  const auto loads = store.listed.size();
  pass(1s);
  EXPECT_EQ(view->enrollmentSheet(), nullptr);
  EXPECT_EQ(store.listed.size(), loads + 1);  // onChanged reloaded the page
}

// The page as the developer sheet builds it: a word typed and submitted opens the enrollment screen,
// which records the default input (a generated tone) through its own recorder, logs the refused
// session, and closes by its button without reporting.
TEST(CorrectionsPage, EnrollmentListensOnTheDefaultInputAndClosesByItsButton) {
  kit::app();
  platform::ManualClock clock;
  platform::MainQueue queue;
  platform::NullAudioOutput output;
  std::vector<std::unique_ptr<platform::AudioDeviceBackend>> backends;
  backends.push_back(std::make_unique<platform::ToneAudioDevice>(440, true, clock));
  platform::AudioDeviceCatalog devices(std::move(backends));
  platform::testing::TempFolder data("corrections-page");
  std::vector<std::string> lines;
  TaughtWordFile words(data.path() / "hotwords", [&](const std::string& line) { lines.push_back(line); });
  engine::adapter::TranscriptionService transcription;  // no engine
  {
    std::unique_ptr<CorrectionsView> page(correctionsPage({.preferredLanguage = [] { return std::string(" German "); },
                                                           .output = output,
                                                           .clock = clock,
                                                           .main = queue.executor(),
                                                           .devices = devices,
                                                           .log = [&](const std::string& line) { lines.push_back(line); },
                                                           .store = words,
                                                           .transcription = transcription,
                                                           .hotwordStore = [&] { return data.path() / "hotwords"; }},
                                                          nullptr));
    page->show();
    queue.runPending();
    kit::settle();
    EXPECT_EQ(page->model().selectedLanguage(), "German");
    EXPECT_TRUE(kit::isShown(*kit::find(*page, "corrections.empty")));
    auto& field = *kit::find<QLineEdit>(*page, "corrections.field");
    QTest::keyClicks(&field, "quinoa");
    QTest::keyClick(&field, Qt::Key_Return);
    queue.runPending();
    kit::settle();
    ASSERT_NE(page->enrollmentSheet(), nullptr);
    auto& screen = *kit::find<enrollment::ContinuousEnrollView>(*page->enrollmentSheet(), "enroll.view");
    const std::shared_ptr<enrollment::ContinuousEnrollFlow> flow = screen.flow().shared_from_this();
    EXPECT_EQ(screen.flow().language(), "German");
    ASSERT_EQ(screen.flow().beat(), enrollment::Beat::capture);
    EXPECT_TRUE(screen.flow().recorder().isRecording());
    for (int i = 0; i < 5; ++i) {
      clock.advance(enrollment::ContinuousEnrollFlow::tick);
      queue.runPending();
    }
    EXPECT_EQ(lines, std::vector<std::string>{"ENROLL: createSession FAILED: engineNotLoaded"});
    kit::click(*kit::find<QPushButton>(*page->enrollmentSheet(), "enroll.close"));
    queue.runPending();
    kit::settle();
    EXPECT_EQ(page->enrollmentSheet(), nullptr);
    EXPECT_FALSE(page->model().editingWord());
    for (int i = 0; i < 20; ++i) {
      clock.advance(enrollment::ContinuousEnrollFlow::tick);
      queue.runPending();
    }
    kit::settle();
    // `capture` never ends without a transcript, so nothing was reported: onChanged follows `done` only.
    EXPECT_EQ(flow->beat(), enrollment::Beat::capture);
    EXPECT_FALSE(flow->recorder().isRecording());
  }
  EXPECT_FALSE(std::filesystem::exists(data.path() / "hotwords"));  // nothing stored
}

}  // namespace
}  // namespace tamsel::app::corrections
