#include "app/onboarding/views/lesson_row.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/onboarding/views/lesson_bar.h"
#include "app/settings/views/match_text.h"
#include "app/views/kit/clear_layout.h"
#include "app/views/kit/text_colour.h"
#include "app/state/app_state.h"
#include "app/views/kit/palette.h"

namespace tamsel::app::onboarding_views {

using views::Ov;

LessonRow::LessonRow(AppState& state, LessonID lesson, QWidget* parent)
    : LessonsFollower(state.lessons(), parent), state_(state), lesson_(lesson) {
  setObjectName("lessonRow");
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(11);
  refresh();
}

void LessonRow::refresh() {
  auto& row = *layout();
  views::clearLayout(row);
  auto* box = static_cast<QHBoxLayout*>(&row);
  const bool learned = lessons_.learned().contains(lesson_);

  auto* checkFrame = new QWidget(this);
  checkFrame->setFixedWidth(26);
  auto* checkBox = new QHBoxLayout(checkFrame);
  checkBox->setContentsMargins(0, 0, 0, 0);
  checkBox->addWidget(new LessonCheck(learned, false, 20, checkFrame), 0, Qt::AlignCenter);
  box->addWidget(checkFrame);

  auto* texts = new QVBoxLayout;
  texts->setSpacing(1);
  auto* name = new MatchText(std::string(title(lesson_)), this);
  name->setObjectName("lessonRowTitle");
  // The sizes of every other row of the settings (SettingLine): a 14-point title over a 12-point line.
  QFont font = name->font();
  font.setPointSizeF(14);
  font.setWeight(QFont::Normal);
  name->setFont(font);
  texts->addWidget(name);
  auto* line = new views::KeySentenceView(lessonKeySentence(description(lesson_), state_.lessonKeys(), 11), this);
  line->setObjectName("lessonRowDescription");
  QFont small = line->font();
  small.setPointSizeF(12);
  line->setFont(small);
  views::setTextColour(*line, Ov::secondary().resolve(*this));
  texts->addWidget(line);
  box->addLayout(texts, 1);

  auto* start = lessonButton(learned ? "Again" : "Start Lesson", !learned, this);
  start->setObjectName("lessonRowStart");
  QFont buttonFont = start->font();
  buttonFont.setPointSizeF(13);  // as the settings' other buttons, and fixed: a larger window font leaves it
  start->setFont(buttonFont);
  startsOnceModelReady(*start, state_);
  connect(start, &QPushButton::clicked, this, [this] { lessons_.start(lesson_, state_); });
  box->addWidget(start, 0, Qt::AlignVCenter);
}

}  // namespace tamsel::app::onboarding_views

namespace tamsel::app::SettingsItems {

std::vector<SettingsItem> lessons(AppState& state) {
  std::vector<SettingsItem> items;
  for (LessonID lesson : allLessons) {
    items.emplace_back("lessons." + std::string(rawValue(lesson)), SettingsSectionID::lessons, std::string(title(lesson)),
                       std::nullopt, std::vector<std::string>{"lesson", "learn", "tutorial", "how to", "coach"}, std::nullopt,
                       [&state, lesson] {
                         if (state.modelLoaded()) state.lessons().start(lesson, state);  // its row says why not
                       },
                       [&state, lesson](QWidget* parent) { return new onboarding_views::LessonRow(state, lesson, parent); });
  }
  return items;
}

}  // namespace tamsel::app::SettingsItems
