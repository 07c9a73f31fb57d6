// The capture tour's screen list: its ids, titles and sizes in order, the lessons' previews around
// their screens, the notice pages and the sample word.
#include <gtest/gtest.h>

#include <QLabel>

#include "app/settings/views/rows/mod_row.h"
#include "app/snapshots/l10n_tour.h"
#include "platform/base/file.h"
#include "platform/testing/temp_folder.h"
#include "platform/ui/testing/view_test_kit.h"

namespace tamsel::app::snapshots::L10nCapture {
namespace {

namespace kit = platform::ui::testing;

TEST(L10nTour, ListsTheScreensInTheirOrder) {
  kit::app();
  platform::testing::TempFolder folder("l10n-tour-list");
  std::string notices = "[";
  for (int i = 0; i < 17; ++i) notices += (i ? ",\"" : "\"") + std::to_string(i) + "\"";
  ASSERT_TRUE(platform::writeFileAtomically(folder.path() / "notices.json", notices + "]"));
  std::vector<std::string> calls;
  std::vector<std::string> spellings;
  const TourViews views{
      .onboarding = [&](OnboardingStep step) { calls.push_back(std::string(name(step))); return new QLabel; },
      .overview = [] { return new QLabel("overview"); },
      .previewLesson = [&](LessonID lesson, int step) { calls.push_back(std::string(rawValue(lesson)) + std::to_string(step)); },
      .stopLesson = [&] { calls.push_back("stop"); },
      .menu = [] { return new QLabel("menu"); },
      .report = [&](int step) { calls.push_back("report " + std::to_string(step)); return new QLabel; },
      .spellings = [&] { return spellings; },
      .word = [&](const std::string& word, bool remove) { calls.push_back(word + (remove ? " remove" : "")); return new QLabel; },
      .settings = [] { return new QLabel("settings"); },
  };
  const auto screens = tour(views, folder.path());
  std::vector<std::string> ids;
  for (const auto& screen : screens) ids.push_back(screen.id);

  std::vector<std::string> expected{"onboarding-0", "onboarding-1", "onboarding-2", "onboarding-3", "onboarding-6", "overview"};
  for (LessonID lesson : allLessons) {
    const std::size_t count = std::max<std::size_t>(1, steps(lesson).size());
    for (std::size_t k = 0; k < count; ++k) expected.push_back("lesson-" + std::string(rawValue(lesson)) + "-" + std::to_string(k));
  }
  for (const char* id : {"menu", "report-0", "report-1", "notices-0", "notices-1", "notices-2", "word", "word-remove", "settings"}) expected.push_back(id);
  EXPECT_EQ(ids, expected);

  EXPECT_EQ(screens[4].title, "Onboarding · logout");
  EXPECT_FALSE(screens[4].size.has_value());
  EXPECT_EQ(screens[5].size, QSize(640, 426));
  EXPECT_EQ(screens[6].title, "Lessons · pushToTalk · step 1");
  const auto& notices3 = *std::find_if(screens.begin(), screens.end(), [](const Screen& s) { return s.id == "notices-2"; });
  EXPECT_EQ(notices3.title, "Notices beside the caret · 3");
  std::unique_ptr<QWidget> lastPage(notices3.view());
  EXPECT_EQ(lastPage->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly).size(), 1) << "one bubble";
  EXPECT_EQ(screens.back().size, QSize(1100, 9000));
  const auto& report = *std::find_if(screens.begin(), screens.end(), [](const Screen& s) { return s.id == "report-1"; });
  EXPECT_EQ(report.title, "Report a dictation issue · step 2");
  std::unique_ptr<QWidget>(report.view());

  // A lesson screen previews its step before and stops after; the word screens use the sample word.
  const auto& lesson = *std::find_if(screens.begin(), screens.end(), [](const Screen& s) { return s.id == "lesson-sendIt-1"; });
  lesson.prepare();
  lesson.cleanup();
  std::unique_ptr<QWidget>(screens[0].view());
  for (const auto& screen : screens)
    if (screen.id.starts_with("word")) std::unique_ptr<QWidget>(screen.view());
  EXPECT_EQ(calls, (std::vector<std::string>{"report 1", "sendIt1", "stop", "welcome", "Zerez", "Zerez remove"}));
  spellings = {"Quillon", "Aster"};
  calls.clear();
  for (const auto& screen : tour(views, folder.path()))
    if (screen.id == "word") std::unique_ptr<QWidget>(screen.view());
  EXPECT_EQ(calls, std::vector<std::string>{"Quillon"});

  settings_rows::ModRow::previewPackID() = "p";
  screens.back().cleanup();
  EXPECT_FALSE(settings_rows::ModRow::previewPackID().has_value());
}

}  // namespace
}  // namespace tamsel::app::snapshots::L10nCapture
