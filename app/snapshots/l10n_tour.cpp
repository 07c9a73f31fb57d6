#include "app/snapshots/l10n_tour.h"

#include <QVBoxLayout>
#include <QWidget>

#include "app/indicator/views/notice_view.h"
#include "app/settings/views/rows/mod_row.h"

namespace tamsel::app::snapshots::L10nCapture {
namespace {

// Up to eight bubbles stacked 10 points apart, 12 points in, 460 points wide.
QWidget* noticePage(const std::vector<std::string>& notices) {
  auto* page = new QWidget;
  page->setFixedWidth(460);
  auto* layout = new QVBoxLayout(page);
  layout->setContentsMargins(12, 12, 12, 12);
  layout->setSpacing(10);
  for (const std::string& text : notices) layout->addWidget(new indicator::NoticeView(text, {}), 0, Qt::AlignLeft);
  return page;
}

}  // namespace

std::vector<Screen> tour(const TourViews& views, const std::filesystem::path& dir) {
  std::vector<Screen> screens;
  for (OnboardingStep step : {OnboardingStep::welcome, OnboardingStep::languages, OnboardingStep::permissions,
                              OnboardingStep::dictationKey, OnboardingStep::logout}) {
    screens.push_back({"onboarding-" + std::to_string(storedNumber(step)), "Onboarding · " + std::string(name(step)),
                       std::nullopt, [&views, step] { return views.onboarding(step); }});
  }
  const QSize overview(640, 426);
  screens.push_back({"overview", "Overview", overview, views.overview});
  for (LessonID lesson : allLessons) {
    const int count = std::max<int>(1, static_cast<int>(steps(lesson).size()));
    const std::string raw(rawValue(lesson));
    for (int k = 0; k < count; ++k) {
      screens.push_back({"lesson-" + raw + "-" + std::to_string(k), "Lessons · " + raw + " · step " + std::to_string(k + 1),
                         overview, views.overview, [&views, lesson, k] { views.previewLesson(lesson, k); }, views.stopLesson});
    }
  }
  screens.push_back({"menu", "Menu bar panel", std::nullopt, [&views]() -> QWidget* {
                       QWidget* menu = views.menu();
                       menu->setFixedWidth(300);
                       return menu;
                     }});
  for (int step = 0; step < 2; ++step) {
    screens.push_back({"report-" + std::to_string(step), "Report a dictation issue · step " + std::to_string(step + 1),
                       std::nullopt, [&views, step] { return views.report(step); }});
  }
  const auto pages = noticePages(dir);
  for (std::size_t p = 0; p < pages.size(); ++p) {
    screens.push_back({"notices-" + std::to_string(p), "Notices beside the caret · " + std::to_string(p + 1), std::nullopt,
                       [page = pages[p]] { return noticePage(page); }});
  }
  const auto spellings = views.spellings ? views.spellings() : std::vector<std::string>{};
  const std::string word = spellings.empty() ? std::string(sampleWordFallback) : spellings.front();
  const QSize sheet(560, 520);
  screens.push_back({"word", "Vocabulary · a word", sheet, [&views, word] { return views.word(word, false); }});
  screens.push_back({"word-remove", "Vocabulary · removing a word", sheet, [&views, word] { return views.word(word, true); }});
  screens.push_back({"settings", "Settings", QSize(1100, 9000), views.settings, {},
                     [] { settings_rows::ModRow::previewPackID().reset(); }});
  return screens;
}

}  // namespace tamsel::app::snapshots::L10nCapture
