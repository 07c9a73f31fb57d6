#include "app/onboarding/views/lessons_welcome.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>

#include "app/onboarding/views/lesson_marks.h"
#include "app/onboarding/views/setup_text.h"
#include "app/views/kit/tamsel_font.h"
#include "app/views/kit/text_colour.h"
#include "app/state/app_state.h"
#include "app/views/kit/palette.h"

namespace tamsel::app::onboarding_views {

using views::Ov;

namespace {

void colour(QWidget& widget, const platform::ui::DynamicColor& ink) { views::setTextColour(widget, ink.resolve(widget)); }
}  // namespace

bool LessonsWelcome::shown(AppState& state) {
  const Lessons& lessons = state.lessons();
  return state.onboardingCompleted() && !lessons.welcomed() && lessons.learned().empty() && !lessons.running() &&
         state.modelLoaded();
}

LessonsWelcome::LessonsWelcome(AppState& state, QWidget* parent) : QWidget(parent) {
  setObjectName("lessonsWelcome");
  setAutoFillBackground(true);
  QPalette background = palette();
  background.setColor(QPalette::Window, Ov::paper().resolve(*this));
  setPalette(background);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(28, 28, 28, 28);
  column->setSpacing(14);
  column->addStretch(1);

  auto* heading = new QLabel("Tamsel is ready. Learn it in a minute?", this);
  heading->setObjectName("welcomeTitle");
  heading->setFont(views::TamselFont::ctFont(20, 600));
  colour(*heading, Ov::inkSolid());
  column->addWidget(heading, 0, Qt::AlignHCenter);

  const std::string label(common::label(state.lessonKeys().dictationKey));
  auto* body = new QLabel(qt("Seven short lessons, right here: holding " + label +
                             " to talk, hands-free, sending a message, throwing a dictation away, and the rest."),
                          this);
  body->setObjectName("welcomeBody");
  body->setFont(views::TamselFont::ctFont(14, 400));
  body->setWordWrap(true);
  body->setAlignment(Qt::AlignHCenter);
  body->setFixedWidth(420);
  // Every wrapped line, whatever the card's height.
  body->setMinimumHeight(body->heightForWidth(420));
  colour(*body, Ov::ink(0.68));
  column->addWidget(body, 0, Qt::AlignHCenter);

  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(12);
  buttons->addStretch(1);
  Lessons& lessons = state.lessons();
  auto add = [&](const char* title, const char* name, bool prominent, std::function<void()> answer) {
    auto* button = lessonButton(title, prominent, this);
    button->setObjectName(name);
    QFont font = button->font();
    font.setPixelSize(14);
    button->setFont(font);
    connect(button, &QPushButton::clicked, this, std::move(answer));
    buttons->addWidget(button);
    return button;
  };
  add("I know it all", "welcomeKnowAll", false, [&lessons] { lessons.learnAll(); });
  add("Later", "welcomeLater", false, [&lessons] { lessons.answerWelcome(); });
  auto* show = add("Show me", "welcomeShowMe", true, [&lessons, &state] {
    lessons.answerWelcome();
    if (auto first = lessons.next()) lessons.start(*first, state);
  });
  // The default action: Return presses it.
  for (auto key : {Qt::Key_Return, Qt::Key_Enter}) {
    auto* shortcut = new QShortcut(QKeySequence(key), this);
    shortcut->setContext(Qt::WidgetWithChildrenShortcut);
    connect(shortcut, &QShortcut::activated, show, &QPushButton::click);
  }
  buttons->addStretch(1);
  column->addLayout(buttons);
  column->addStretch(1);
}

}  // namespace tamsel::app::onboarding_views
