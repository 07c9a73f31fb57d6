#include <gtest/gtest.h>

#include <functional>
#include <utility>

#include <QApplication>
#include <QPushButton>

#include "app/main_window/notice_content.h"
#include "app/main_window/overview_builder.h"
#include "app/main_window/overview_sections.h"
#include "app/main_window/overview_view.h"
#include "app/views/kit/ov_chip.h"
#include "app/reports/recording_health.h"
#include "app/state/tests/state_test_support.h"
#include "platform/ui/testing/keyboard_walk.h"
#include "platform/ui/testing/layout_check.h"
#include "platform/ui/testing/view_test_kit.h"

namespace tamsel::app::main_window {
namespace {

namespace kit = platform::ui::testing;
using ChoiceKind = BottomChoice::Kind;
using Mark = NoticeContent::Mark;
using engine::adapter::PackActivity;

class OverviewTest : public testing::StateFixture {
 protected:
  void SetUp() override {
    kit::app();
    state = makeState();
  }
  std::unique_ptr<OverviewView> make() {
    auto view = std::make_unique<OverviewView>(
        *state, OverviewView::Surroundings{.titleBar = {.version = "2.4", .log = [](std::string_view) {}},
                                           .health = &health,
                                           .vocabularyCount = [this] { return words; },
                                           .pickComparisons =
                                               [] {
                                                 std::mt19937_64 fixed(7);
                                                 return FunStat::pick(fixed);
                                               },
                                           .keyLog = [](std::string_view) {}});
    view->resize(680, 560);
    return view;
  }
  static PackActivity activity(PackActivity::Phase phase) { return {.title = "Vesk", .phase = std::move(phase)}; }

  std::shared_ptr<AppState> state;
  int words = 0;
  reports::RecordingHealth health{[](std::string_view) {}, driven.queue};
};

TEST_F(OverviewTest, TheBottomBarTakesTheFirstRuleThatHolds) {
  EXPECT_EQ(BottomChoice::current(*state).kind, ChoiceKind::nudge) << "a new user is offered the first lesson";
  lessons.dismissNudge();
  EXPECT_EQ(BottomChoice::current(*state).kind, ChoiceKind::quiet);

  state->setModelStatus(ModelStatus::waitingForNetwork(0, 0, "vesk"));
  auto offline = BottomChoice::current(*state);
  ASSERT_EQ(offline.kind, ChoiceKind::notice);
  EXPECT_EQ(offline.notice->title, "Waiting for the network");
  EXPECT_EQ(offline.notice->detail, "The speech model comes when you’re back online.");
  EXPECT_FALSE(offline.notice->action);
  state->setModelStatus(ModelStatus::waitingForNetwork(1, 3, "vesk"));
  EXPECT_EQ(BottomChoice::current(*state).notice->detail,
            "The speech model is 33% here; the rest comes when you’re back online.");

  // The pack's own wait outranks the model's.
  state->setPackActivity(activity(PackActivity::WaitingForNetwork{0.4}));
  auto pack = BottomChoice::current(*state);
  EXPECT_EQ(pack.notice->title, activity(PackActivity::WaitingForNetwork{0.4}).line());
  EXPECT_EQ(pack.notice->progress, 0.4);

  for (auto [given, shown] : {std::pair{1.3, 1.0}, {-0.2, 0.0}, {0.5, 0.5}}) {
    state->setPackActivity(activity(PackActivity::Downloading{given}));
    EXPECT_EQ(BottomChoice::current(*state).notice->progress, shown) << given;
  }
  state->setPackActivity(activity(PackActivity::Switching{}));
  EXPECT_FALSE(BottomChoice::current(*state).notice->progress);

  // Asking to be told is granted where notifications can show: the button gives way to the sentence.
  auto asking = BottomChoice::current(*state);
  EXPECT_EQ(asking.notice->mark, Mark::news);
  EXPECT_EQ(asking.notice->action, "Tell me when it’s ready");
  EXPECT_FALSE(asking.notice->detail);
  asking.notice->perform();
  driven.main.runPending();
  EXPECT_TRUE(state->notifyWhenModelReady());
  auto told = BottomChoice::current(*state);
  EXPECT_EQ(told.notice->detail, "Tamsel will tell you when it’s ready.");
  EXPECT_FALSE(told.notice->action);

  state->setPackActivity(activity(PackActivity::Failed{"checksum mismatch"}));
  auto failed = BottomChoice::current(*state);
  EXPECT_EQ(failed.notice->mark, Mark::problem);
  EXPECT_EQ(failed.notice->detail, "checksum mismatch");
  EXPECT_EQ(failed.notice->action, "Try again");
  failed.notice->perform();
  driven.settle();
  EXPECT_NE(std::ranges::find(backend->commands, "switchPack"), backend->commands.end());

  // A problem outranks the pack.
  state->setModelStatus(ModelStatus::error("weights missing"));
  auto problem = BottomChoice::current(*state);
  EXPECT_EQ(problem.notice->mark, Mark::problem);
  EXPECT_EQ(problem.notice->title, "The model didn’t load");
  EXPECT_FALSE(problem.notice->progress);

  // Lessons come after every notice.
  state->setModelStatus(ModelStatus::loaded());
  state->setPackActivity(std::nullopt);
  lessons.start(LessonID::pushToTalk, *state);
  lessons.observe(LessonEvent::of(LessonEvent::Kind::spoke));
  lessons.observe(LessonEvent::committed(false));
  lessons.stop();
  EXPECT_EQ(BottomChoice::current(*state).kind, ChoiceKind::nudge);
  EXPECT_EQ(BottomChoice::current(*state).lesson, LessonID::lookNoHands) << "the dismissed one was learned";
  lessons.start(LessonID::nevermind, *state);
  auto coach = BottomChoice::current(*state);
  EXPECT_EQ(coach.kind, ChoiceKind::coach);
  EXPECT_EQ(coach.lesson, LessonID::nevermind);
}

TEST_F(OverviewTest, ThePageFollowsTheStateAndTheMeterFollowsKeyStatus) {
  lessons.learnAll();  // no nudge
  state->setUsageStats({.dictations = 40, .words = 12480, .talkingSeconds = 3600});
  auto view = make();
  view->show();
  view->activateWindow();
  kit::settle();
  EXPECT_TRUE(state->overviewMeterShown()) << "the key window shows its meter";
  EXPECT_EQ(view->comparisons().size(), 2u);
  ASSERT_NE(kit::find(*view, "quietBar"), nullptr);
  EXPECT_EQ(kit::find<StatsRow>(*view, "statsRow")->parts().size(), 3u) << "the count and two comparisons";
  EXPECT_TRUE(view->placeholderShown());
  kit::snapshot(*view, "overview", "quiet_empty");

  QWidget other;
  other.show();
  other.activateWindow();
  kit::settle();
  EXPECT_FALSE(state->overviewMeterShown()) << "another window took key status";
  words = 2;  // added while the window was in the background
  view->activateWindow();
  kit::settle();
  EXPECT_TRUE(state->overviewMeterShown());
  QStringList vocabulary;
  for (auto* chip : kit::find<OverviewSections>(*view, "overviewSections")->row(SectionIcon::book).findChildren<views::OvChip*>("statusChip"))
    if (kit::isShown(*chip)) vocabulary << chip->displayedText();
  EXPECT_EQ(vocabulary, QStringList{"2 words"}) << "the count is read again when the window takes key status";

  // A dictation that reached no field lands in the Scratchpad and hides the placeholder.
  state->keepUndelivered("Meet me at noon.", "org.example.Refuses");
  kit::settle();
  EXPECT_EQ(view->scratchpad().textView().toPlainText().toStdString(), state->scratchpadText());
  EXPECT_NE(state->scratchpadText().find("Meet me at noon."), std::string::npos);
  EXPECT_FALSE(view->placeholderShown());

  state->setPackActivity(activity(PackActivity::Downloading{0.4}));
  kit::settle();
  EXPECT_EQ(view->bottom().kind, ChoiceKind::notice);
  ASSERT_NE(kit::find(*view, "noticeProgress"), nullptr);
  kit::snapshot(*view, "overview", "notice_filled");

  state->setModelStatus(ModelStatus::error("weights missing"));
  kit::settle();
  EXPECT_EQ(kit::shownText(*kit::find(*view, "noticeTitle")), "The model didn’t load");
  EXPECT_EQ(kit::find(*view, "noticeProgress"), nullptr) << "only the problem shows, not the pack";
  kit::snapshot(*view, "overview", "problem");

  // Its own button may change what the bar shows.
  state->setModelStatus(ModelStatus::loaded());
  state->setPackActivity(activity(PackActivity::Failed{"checksum mismatch"}));
  kit::settle();
  kit::click(*kit::find(*view, "noticeAction"));
  driven.settle();
  kit::settle();
  EXPECT_NE(std::ranges::find(backend->commands, "switchPack"), backend->commands.end());

  view->close();
  kit::settle();
  EXPECT_FALSE(state->overviewMeterShown()) << "a closed window shows no meter";
}

// Without a model the bottom bar says so and leads to Settings → Pack and mods; once the first download runs
// it shows that instead, and a lesson started meanwhile shows its own bar.
TEST_F(OverviewTest, WithoutAModelTheBarLeadsToSettingsModel) {
  lessons.learnAll();  // no nudge
  state->setModelStatus(ModelStatus::error(std::string(RuntimeModelState::missingText)));
  auto view = make();
  view->resize(720, 560);
  view->show();
  kit::settle();
  EXPECT_EQ(kit::shownText(*kit::find(*view, "noticeTitle")).toStdString(), "The speech model is not downloaded yet");
  EXPECT_EQ(kit::shownText(*kit::find(*view, "noticeAction")).toStdString(), "Download a model…");
  kit::snapshot(*view, "overview", "model_missing");
  // The title bar's buttons, the chips row by row, the Scratchpad, the notice's button.
  kit::expectKeyboardWalk(*view, {"helpMenu", "settingsButton", "statusChip", "statusChip", "statusChip", "statusChip",
                                  "statusChip", "sealedTextView", "noticeAction"});
  kit::click(*kit::find(*view, "noticeAction"));
  EXPECT_EQ(navigator.target, std::string(modelDownloadItem));
  EXPECT_EQ(pages.opened, 1);
  EXPECT_EQ(std::ranges::count(backend->commands, "reloadActivePack"), 0) << "no retry of a model that is not there";

  state->setPackActivity(engine::adapter::PackActivity{.title = "Qwen3-ASR-0.6B",
                                                       .phase = engine::adapter::PackActivity::Downloading{0.3}});
  kit::settle();
  EXPECT_EQ(view->bottom().kind, ChoiceKind::notice);
  EXPECT_NE(kit::find(*view, "noticeProgress"), nullptr);
  state->setPackActivity(std::nullopt);

  // A lesson's bar carries the way to the model (the lesson views' test clicks it).
  lessons.start(LessonID::pushToTalk, *state);
  EXPECT_EQ(BottomChoice::current(*state).kind, ChoiceKind::coach);
  lessons.stop();
}

// At the smallest page the main window allows, in the run's palette, every bottom bar keeps its texts
// whole and the Scratchpad's card clear of it: the nudge, the quiet bar with its figures, a
// download, a problem, no model and a lesson.
TEST_F(OverviewTest, AtTheSmallestPageEveryBarShowsItsTextsWhole) {
  const std::pair<const char*, std::function<void()>> bars[] = {
      {"nudge", [] {}},
      {"quiet", [&] {
         lessons.learnAll();
         state->setUsageStats({.dictations = 4012, .words = 1248077, .talkingSeconds = 361234});
       }},
      {"download", [&] {
         lessons.learnAll();
         state->setPackActivity(activity(PackActivity::Downloading{0.4}));
       }},
      {"problem", [&] {
         lessons.learnAll();
         state->setModelStatus(ModelStatus::error("Qwen3-ASR-1.7B weights not found in the Hugging Face cache"));
       }},
      {"no model", [&] {
         lessons.learnAll();
         state->setModelStatus(ModelStatus::error(std::string(RuntimeModelState::missingText)));
       }},
      {"lesson", [&] { lessons.start(LessonID::pushToTalk, *state); }},
  };
  // The lessons learned stay learned: the bars in their order.
  for (const auto& [name, set] : bars) {
    SCOPED_TRACE(name);
    state = makeState();
    set();
    auto view = make();
    view->resize(OverviewView::minimumPageSize);
    view->show();
    kit::settle();
    // As narrow as the page allows, and as low as its column with this bar allows.
    view->resize(view->minimumSize());
    kit::settle();
    EXPECT_EQ(view->width(), OverviewView::minimumPageSize.width());
    kit::expectSoundLayout(*view);
    lessons.stop();
  }
}

TEST_F(OverviewTest, ThePlaceholderNamesTheFirstKeyAndGivesWayToLessons) {
  state->setDictationKeys({common::DictationKey::function, common::DictationKey::rightOption});
  auto view = make();
  view->show();
  kit::settle();
  auto* sentence = kit::find<views::KeySentenceView>(*view, "scratchPlaceholder");
  ASSERT_NE(sentence, nullptr);
  const auto& parts = sentence->sentence().parts;
  ASSERT_EQ(parts.size(), 3u);
  const auto& cap = std::get<views::InlineKeycap>(parts[1]);
  EXPECT_EQ(cap.word, "fn");
  EXPECT_FALSE(cap.systemImage) << "no globe on a PC's Fn key";
  EXPECT_EQ(std::get<std::string>(parts[0]), "Hold ");
  EXPECT_EQ(view->bottom().kind, ChoiceKind::nudge);
  EXPECT_TRUE(view->placeholderShown()) << "a suggested lesson leaves the empty Scratchpad its hint";

  lessons.start(LessonID::pushToTalk, *state);
  kit::settle();
  EXPECT_FALSE(view->placeholderShown()) << "a running lesson hides it on an empty Scratchpad";
  ASSERT_NE(kit::find(*view, "lessonCoach"), nullptr);
  EXPECT_EQ(kit::shownText(*kit::find(*view, "lessonCounter")), "· Lesson 1 of 7");
}

TEST_F(OverviewTest, ASetupRequestReplacesThePageUntilItIsFinished) {
  state->setSetupRequest(SetupRequest::fresh(OnboardingStep::permissions));
  auto view = make();
  view->show();
  kit::settle();
  QWidget* first = kit::find(*view, "setupPlaceholder");
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(kit::isShown(*first));
  EXPECT_FALSE(kit::isShown(*kit::find(*view, "overviewPage")));

  state->setSetupRequest(SetupRequest::fresh(OnboardingStep::welcome));
  kit::settle();
  QWidget* second = kit::find(*view, "setupPlaceholder");
  ASSERT_NE(second, nullptr);
  EXPECT_NE(second, first) << "a request of another id starts afresh";

  kit::click(*kit::find(*second, "setupDone"));
  kit::settle();
  EXPECT_FALSE(state->setupRequest());
  EXPECT_TRUE(kit::isShown(*kit::find(*view, "overviewPage")));
  EXPECT_EQ(kit::find(*view, "setupPlaceholder"), nullptr);
}

TEST_F(OverviewTest, TheMainWindowsBuilderMakesTheOverview) {
  std::unique_ptr<QWidget> page(overviewBuilder({.website = "https://tamsel.example", .health = &health})(*state));
  ASSERT_NE(dynamic_cast<OverviewView*>(page.get()), nullptr);
  EXPECT_NE(kit::find(*page, "overviewTitleBar"), nullptr);
}

}  // namespace
}  // namespace tamsel::app::main_window
