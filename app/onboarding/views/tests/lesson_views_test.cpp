// The lesson views over the real lessons: the coach's checks, sentence, hint and purpose line, the
// nudge and its dismissal, the welcome card's three answers and when it shows, the settings rows,
// items and search, the progress line; a snapshot of each in its representative states.
#include <algorithm>

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>

#include "app/main_window/overview_view.h"
#include "app/onboarding/views/lesson_bar.h"
#include "app/onboarding/views/lesson_row.h"
#include "app/onboarding/views/lessons_welcome.h"
#include "app/settings/settings_search.h"
#include "app/state/tests/state_test_support.h"
#include "platform/ui/testing/keyboard_walk.h"
#include "platform/ui/testing/view_test_kit.h"

namespace tamsel::app::onboarding_views {
namespace {

namespace kit = platform::ui::testing;
using Kind = LessonEvent::Kind;

class LessonViewsTest : public testing::StateFixture {
 protected:
  void SetUp() override {
    kit::app();
    state = makeState();
    driven.main.runPending();
  }
  void TearDown() override { driven.main.runPending(); }
  template <class View>
  std::unique_ptr<View> shown(std::unique_ptr<View> view, int width = 600) {
    view->resize(width, view->sizeHint().height());
    view->show();
    kit::settle();
    return view;
  }
  // The checks' accessible names in order.
  static std::vector<std::string> checks(QWidget& root) {
    std::vector<std::string> names;
    for (auto* widget : root.findChildren<QWidget*>()) {
      auto* check = dynamic_cast<LessonCheck*>(widget);
      if (check != nullptr && kit::isShown(*check)) names.push_back(check->accessibleName().toStdString());
    }
    return names;
  }
  // At the height its content asks for now, for a snapshot.
  static void snap(QWidget& view, const std::string& name) {
    kit::settle();
    const int wrapped = view.hasHeightForWidth() ? view.heightForWidth(view.width()) : 0;
    view.resize(view.width(), std::max({view.sizeHint().height(), view.minimumSizeHint().height(), wrapped}));
    kit::settle();
    kit::snapshot(view, "onboarding_views", name);
  }
  static std::string textOf(QWidget& root, const char* name) {
    auto* widget = kit::find(root, name);
    return widget != nullptr && kit::isShown(*widget) ? kit::shownText(*widget).toStdString() : std::string("-");
  }
  // The spoken form of a key sentence view, "-" when none shows.
  static std::string sentenceOf(QWidget& root, const char* name) {
    auto* view = kit::find<views::KeySentenceView>(root, name);
    return view != nullptr && kit::isShown(*view) ? view->sentence().spokenText() : std::string("-");
  }

  std::shared_ptr<AppState> state;
};

TEST_F(LessonViewsTest, TheLessonSlotsAreTheStepSentencesKeycaps) {
  // The model's slots are the ones KeySentence splits at.
  EXPECT_EQ(lessonSlot(3), views::KeySentence::slot(3));
  const auto sentence = lessonKeySentence(description(LessonID::yesAnd), {}, 11);
  ASSERT_EQ(sentence.parts.size(), 3u);
  EXPECT_EQ(std::get<views::InlineKeycap>(sentence.parts[0]).word, "⇧");
  EXPECT_EQ(std::get<views::InlineKeycap>(sentence.parts[1]).name, "Return");
  EXPECT_EQ(std::get<std::string>(sentence.parts[2]), " sends and keeps listening");
  const auto hold = lessonKeySentence(description(LessonID::holdThatThought),
                                      {.dictationKey = common::DictationKey::function, .handsFreeSwitch = common::DictationKey::leftControl}, 11);
  EXPECT_EQ(std::get<views::InlineKeycap>(hold.parts[1]).word, "left Ctrl");
}

// A lesson started from Settings → Lessons without a model says it starts once the model is ready,
// with the way to one; a model that is downloading gets the line alone.
TEST_F(LessonViewsTest, WithoutAModelTheCoachSaysWhyAndLeadsToSettingsModel) {
  state->setModelStatus(ModelStatus::error(std::string(RuntimeModelState::missingText)));
  auto coach = shown(std::make_unique<LessonCoach>(*state));
  state->lessons().start(LessonID::pushToTalk, *state);
  kit::settle();
  EXPECT_EQ(textOf(*coach, "lessonTitle"), "Push-to-talk") << "its title stays";
  EXPECT_EQ(textOf(*coach, "lessonWaiting"), std::string(LessonCoach::waitingForModelLine));
  EXPECT_EQ(sentenceOf(*coach, "lessonStep"), "-");
  snap(*coach, "lesson_coach_model_missing");
  {
    // As narrow as the main window's bar gets: the line wraps and keeps its end.
    auto narrow = shown(std::make_unique<LessonCoach>(*state), 380);
    EXPECT_LE(narrow->minimumSizeHint().width(), 380) << "a bar wider than its window cuts the line";
    snap(*narrow, "lesson_coach_model_missing_narrow");
  }
  kit::click(*kit::find(*coach, "lessonDownload"));
  EXPECT_EQ(navigator.target, std::string(modelDownloadItem));
  EXPECT_EQ(pages.opened, 1);

  state->setModelStatus(ModelStatus::downloading(300, 1000, "speech model"));
  kit::settle();
  EXPECT_EQ(textOf(*coach, "lessonWaiting"), std::string(LessonCoach::waitingForModelLine));
  EXPECT_EQ(kit::find(*coach, "lessonDownload"), nullptr);
  state->setModelStatus(ModelStatus::loaded());
  kit::settle();
  EXPECT_EQ(textOf(*coach, "lessonWaiting"), "-");
  EXPECT_NE(sentenceOf(*coach, "lessonStep"), "-");
  state->lessons().stop();
}

TEST_F(LessonViewsTest, TheCoachShowsChecksTheStepAndItsHintOrPurpose) {
  auto coach = shown(std::make_unique<LessonCoach>(*state));
  EXPECT_TRUE(checks(*coach).empty()) << "empty while no lesson runs";

  lessons.start(LessonID::sendIt, *state);
  kit::settle();
  EXPECT_EQ(textOf(*coach, "lessonTitle"), "Send it!");
  EXPECT_EQ(checks(*coach), (std::vector<std::string>{"Now", "Not yet", "Not yet"}));
  EXPECT_EQ(sentenceOf(*coach, "lessonStep"), "Tap AltGr to start hands-free");
  EXPECT_EQ(textOf(*coach, "lessonPurpose"), "For chats: say the message and send it, without the mouse.");
  snap(*coach, "lesson_coach_first_step");

  lessons.observe(LessonEvent::started(LessonEvent::Start::tap));
  kit::settle();
  EXPECT_EQ(checks(*coach), (std::vector<std::string>{"Done", "Now", "Not yet"}));
  EXPECT_EQ(textOf(*coach, "lessonPurpose"), "-") << "nothing under a later step without a hint";
  EXPECT_EQ(textOf(*coach, "lessonHint"), "-");

  lessons.observe(LessonEvent::of(Kind::spoke));
  lessons.observe(LessonEvent::committed(false));
  kit::settle();
  EXPECT_EQ(textOf(*coach, "lessonHint"), "That put the text in without sending it. This time, finish with Return.");
  EXPECT_EQ(textOf(*coach, "lessonPurpose"), "-") << "a hint hides the purpose line";
  snap(*coach, "lesson_coach_hint");

  // A changed key shows at once.
  state->setDictationKeys({common::DictationKey::leftControl});
  kit::settle();
  EXPECT_EQ(sentenceOf(*coach, "lessonStep"), "Tap Left Ctrl to start hands-free");

  for (auto event : {LessonEvent::started(LessonEvent::Start::tap), LessonEvent::of(Kind::spoke), LessonEvent::committed(true)})
    lessons.observe(event);
  kit::settle();
  EXPECT_EQ(checks(*coach), (std::vector<std::string>{"Done", "Done", "Done"}));
  EXPECT_EQ(sentenceOf(*coach, "lessonStep"), "-") << "every step done during the pause";
  snap(*coach, "lesson_coach_learned");

  kit::click(*kit::find(*coach, "lessonStop"));
  kit::settle();
  EXPECT_EQ(lessons.running(), std::nullopt);
  EXPECT_TRUE(checks(*coach).empty());
}

TEST_F(LessonViewsTest, TheNudgeStartsItsLessonOrIsDismissedUntilLearned) {
  state->setModelStatus(ModelStatus::loaded());
  lessons.start(LessonID::pushToTalk, *state);
  lessons.observe(LessonEvent::of(Kind::spoke));
  lessons.observe(LessonEvent::committed(false));
  lessons.stop();
  ASSERT_EQ(lessons.nudge(), LessonID::lookNoHands);
  lessonWindows.clear();
  auto nudge = shown(std::make_unique<LessonNudge>(*state, LessonID::lookNoHands));
  EXPECT_EQ(textOf(*nudge, "nudgeTitle"), "Next lesson: Look, no hands");
  EXPECT_EQ(textOf(*nudge, "nudgeProgress"), "1 of 7 learned");
  EXPECT_EQ(kit::find(*nudge, "nudgeDismiss")->accessibleName(), "Not now");
  snap(*nudge, "lesson_nudge");
  kit::click(*kit::find(*nudge, "nudgeStart"));
  EXPECT_EQ(lessons.running(), LessonID::lookNoHands);
  EXPECT_EQ(lessonWindows, std::vector<std::string>{"lesson lookNoHands"});
}

// The main window is no dialog, where a focused button takes only Space: its lesson buttons take Return too.
TEST_F(LessonViewsTest, ReturnPressesTheFocusedStopStartOrNotNow) {
  state->setModelStatus(ModelStatus::loaded());
  auto nudge = shown(std::make_unique<LessonNudge>(*state, LessonID::pushToTalk));
  auto coach = shown(std::make_unique<LessonCoach>(*state));
  const auto pressed = [](QWidget& root, const char* name) {
    auto* button = kit::find(root, name);
    button->setFocus();
    kit::key(*button, Qt::Key_Return);
    kit::settle();
  };
  pressed(*nudge, "nudgeStart");
  EXPECT_EQ(lessons.running(), LessonID::pushToTalk);
  pressed(*coach, "lessonStop");
  EXPECT_EQ(lessons.running(), std::nullopt);
  pressed(*nudge, "nudgeDismiss");
  EXPECT_EQ(lessons.nudge(), std::nullopt);
}

TEST_F(LessonViewsTest, DismissingTheNudgeHidesItUntilThatLessonIsLearned) {
  EXPECT_EQ(lessons.nudge(), LessonID::pushToTalk);
  auto nudge = shown(std::make_unique<LessonNudge>(*state, LessonID::pushToTalk));
  kit::click(*kit::find(*nudge, "nudgeDismiss"));
  EXPECT_EQ(lessons.nudge(), std::nullopt);
  lessons.start(LessonID::pushToTalk, *state);
  lessons.observe(LessonEvent::of(Kind::spoke));
  lessons.observe(LessonEvent::committed(false));
  lessons.stop();
  EXPECT_EQ(lessons.nudge(), LessonID::lookNoHands);
}

// A lesson follows real dictations: while no model is loaded "Start Lesson" is no stop that does
// nothing but a disabled button that says why, on the nudge, on each settings row and for the row's
// settings link; it turns on when the model loads.
TEST_F(LessonViewsTest, WithoutALoadedModelStartLessonWaitsAndSaysWhy) {
  const auto items = SettingsItems::lessons(*state);
  std::unique_ptr<QWidget> row(items[0].row(nullptr));
  auto nudge = shown(std::make_unique<LessonNudge>(*state, LessonID::pushToTalk));
  for (const auto& status : {ModelStatus::notLoaded(), ModelStatus::loading(), ModelStatus::warmingUp(),
                            ModelStatus::downloading(300, 1000, "speech model"), ModelStatus::error("no pack")}) {
    state->setModelStatus(status);
    kit::settle();
    for (auto* start : {kit::find(*row, "lessonRowStart"), kit::find(*nudge, "nudgeStart")}) {
      ASSERT_NE(start, nullptr);
      SCOPED_TRACE(start->objectName().toStdString());
      EXPECT_FALSE(start->isEnabled());
      EXPECT_EQ(start->toolTip().toStdString(), startsOnceModelReadyLine);
      EXPECT_EQ(start->accessibleDescription().toStdString(), startsOnceModelReadyLine);
    }
    items[0].primary();
    EXPECT_EQ(lessons.running(), std::nullopt);
  }
  snap(*nudge, "lesson_nudge_no_model");
  state->setModelStatus(ModelStatus::loaded());
  kit::settle();
  EXPECT_TRUE(kit::find(*row, "lessonRowStart")->isEnabled());
  EXPECT_TRUE(kit::find(*row, "lessonRowStart")->toolTip().isEmpty());
  kit::click(*kit::find(*nudge, "nudgeStart"));
  EXPECT_EQ(lessons.running(), LessonID::pushToTalk);
}

TEST_F(LessonViewsTest, TheWelcomeShowsOnlyOnceSetupIsDoneAndTheModelLoaded) {
  state->setModelStatus(ModelStatus::loading());
  EXPECT_FALSE(LessonsWelcome::shown(*state)) << "setup not completed";
  state->setOnboardingCompleted(true);
  EXPECT_FALSE(LessonsWelcome::shown(*state)) << "the model still loading";
  state->setModelStatus(ModelStatus::loaded());
  EXPECT_TRUE(LessonsWelcome::shown(*state));

  auto card = shown(std::make_unique<LessonsWelcome>(*state), 640);
  EXPECT_EQ(textOf(*card, "welcomeBody"),
            "Seven short lessons, right here: holding AltGr to talk, hands-free, sending a message, throwing a dictation "
            "away, and the rest.");
  snap(*card, "lessons_welcome");
  // Return is "Show me": the first lesson starts and the card is answered.
  kit::key(*card, Qt::Key_Return);
  EXPECT_TRUE(lessons.welcomed());
  EXPECT_EQ(lessons.running(), LessonID::pushToTalk);
  EXPECT_FALSE(LessonsWelcome::shown(*state));
}

TEST_F(LessonViewsTest, TheWelcomesOtherAnswers) {
  state->setOnboardingCompleted(true);
  state->setModelStatus(ModelStatus::loaded());
  auto card = shown(std::make_unique<LessonsWelcome>(*state), 640);
  kit::click(*kit::find(*card, "welcomeLater"));
  EXPECT_TRUE(lessons.welcomed());
  EXPECT_TRUE(lessons.learned().empty());
  EXPECT_EQ(lessons.running(), std::nullopt);
  kit::click(*kit::find(*card, "welcomeKnowAll"));
  EXPECT_EQ(lessons.learned().size(), 7u);
  EXPECT_EQ(lessons.nudge(), std::nullopt);
}

TEST_F(LessonViewsTest, SettingsItemsRowsAndTheProgressLine) {
  state->setModelStatus(ModelStatus::loaded());
  const auto items = SettingsItems::lessons(*state);
  std::vector<std::string> ids;
  for (const auto& item : items) {
    ids.push_back(item.id);
    EXPECT_EQ(item.section, SettingsSectionID::lessons);
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"lessons.pushToTalk", "lessons.lookNoHands", "lessons.nevermind", "lessons.sendIt",
                                           "lessons.yesAnd", "lessons.holdThatThought", "lessons.ceoMode"}));
  EXPECT_EQ(SettingsSearch::scores("tutorial", items).size(), 7u);
  items[3].primary();
  EXPECT_EQ(lessons.running(), LessonID::sendIt);
  lessons.stop();

  (void)standard->set(std::vector<std::string>{"ceoMode", "nevermind", "pushToTalk"}, Lessons::learnedKey);
  Lessons three({.standard = *standard, .main = driven.main.executor(), .clock = clock, .textLog = {}, .openMainWindow = {}});
  auto progress = shown(std::make_unique<LessonsProgress>(three), 280);
  EXPECT_EQ(textOf(*progress, "lessonsProgressLine"), "3 of 7 learned");
  EXPECT_EQ(progress->accessibleName(), "3 of 7 learned");
  EXPECT_DOUBLE_EQ(progress->filled(), 3.0 / 7.0);
  snap(*progress, "lessons_progress");

  // A row: its check, its description with keycaps, and "Start Lesson" or "Again" once learned.
  QWidget* row = items[0].row(nullptr);
  std::unique_ptr<QWidget> owned(row);
  row->resize(560, row->sizeHint().height());
  row->show();
  kit::settle();
  EXPECT_EQ(textOf(*row, "lessonRowStart"), "Start Lesson");
  EXPECT_EQ(sentenceOf(*row, "lessonRowDescription"), "Push-to-talk: hold AltGr, speak, let go");
  EXPECT_EQ(checks(*row), std::vector<std::string>{"Not yet"});
  // Drawn at the sizes of every other settings row.
  EXPECT_EQ(kit::find(*row, "lessonRowTitle")->font().pointSizeF(), 14);
  EXPECT_EQ(kit::find(*row, "lessonRowDescription")->font().pointSizeF(), 12);
  snap(*row, "lesson_row");
  lessons.learnAll();
  kit::settle();
  EXPECT_EQ(textOf(*row, "lessonRowStart"), "Again");
  EXPECT_EQ(checks(*row), std::vector<std::string>{"Done"});
  snap(*row, "lesson_row_learned");
  kit::click(*kit::find(*row, "lessonRowStart"));
  EXPECT_EQ(lessons.running(), LessonID::pushToTalk);

  // Rebuilt inside a window of a larger font (the settings window), the button keeps its size.
  const double before = kit::find(*row, "lessonRowStart")->font().pointSizeF();
  QWidget large;
  QFont font = large.font();
  font.setPixelSize(20);
  large.setFont(font);
  row->setParent(&large);
  lessons.stop();
  kit::settle();
  EXPECT_EQ(kit::find(*row, "lessonRowStart")->font().pointSizeF(), before);
  row->setParent(nullptr);
}

TEST_F(LessonViewsTest, TheOverviewOffersWelcomesAndCoachesThroughTheLessonViews) {
  state->setOnboardingCompleted(true);
  state->setModelStatus(ModelStatus::loaded());
  auto view = std::make_unique<main_window::OverviewView>(
      *state, main_window::OverviewView::Surroundings{.titleBar = {.version = "2.4", .log = [](std::string_view) {}},
                                                      .keyLog = [](std::string_view) {},
                                                      .lessons = lessonSlots()});
  view->resize(680, 560);
  view->show();
  view->activateWindow();
  kit::settle();
  // The welcome in the Scratchpad's place; the nudge for the first lesson below.
  ASSERT_NE(view->welcome(), nullptr);
  EXPECT_TRUE(kit::isShown(*view->welcome()));
  EXPECT_FALSE(kit::isShown(view->scratchpad()));
  ASSERT_NE(kit::find<LessonNudge>(*view, "lessonNudge"), nullptr);
  kit::snapshot(*view, "onboarding_views", "overview_welcome");
  // The title bar's buttons, the chips, the welcome's answers, the nudge's.
  kit::expectKeyboardWalk(*view, {"helpMenu", "settingsButton", "statusChip", "statusChip", "statusChip", "statusChip",
                                  "statusChip", "welcomeKnowAll", "welcomeLater", "welcomeShowMe", "nudgeStart",
                                  "nudgeDismiss"});

  // "Show me": the card goes, the first lesson starts, the window is asked for and the Scratchpad
  // takes the focus; the coach replaces the nudge.
  kit::click(*kit::find(*view->welcome(), "welcomeShowMe"));
  kit::settle();
  EXPECT_EQ(view->welcome(), nullptr);
  EXPECT_TRUE(kit::isShown(view->scratchpad()));
  EXPECT_EQ(lessonWindows, std::vector<std::string>{"lesson pushToTalk"});
  EXPECT_TRUE(view->scratchpad().textView().hasFocus());
  auto* coach = kit::find<LessonCoach>(*view, "lessonCoach");
  ASSERT_NE(coach, nullptr);
  EXPECT_TRUE(kit::isShown(*coach));
  lessons.observe(LessonEvent::of(Kind::spoke));
  kit::settle();
  // The bar made its coach anew.
  coach = kit::find<LessonCoach>(*view, "lessonCoach");
  ASSERT_NE(coach, nullptr);
  EXPECT_EQ(checks(*coach), (std::vector<std::string>{"Done", "Now"}));
  kit::snapshot(*view, "onboarding_views", "overview_coach");
  kit::expectKeyboardWalk(*view, {"helpMenu", "settingsButton", "statusChip", "statusChip", "statusChip", "statusChip",
                                  "statusChip", "sealedTextView", "lessonStop"});
  kit::click(*kit::find(*coach, "lessonStop"));
  kit::settle();
  EXPECT_NE(kit::find<LessonNudge>(*view, "lessonNudge"), nullptr) << "the nudge comes back once the lesson stops";
}

}  // namespace
}  // namespace tamsel::app::onboarding_views
