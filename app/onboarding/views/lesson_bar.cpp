#include "app/onboarding/views/lesson_bar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/onboarding/views/lessons_welcome.h"
#include "app/onboarding/views/setup_text.h"
#include "app/views/kit/clear_layout.h"
#include "app/views/kit/text_colour.h"
#include "app/state/app_state.h"
#include "app/views/kit/palette.h"
#include "platform/ui/focus_ring.h"
#include "platform/ui/symbols.h"

namespace tamsel::app::onboarding_views {

using views::Ov;

namespace {

QLabel* text(const std::string& content, int size, bool semibold, const platform::ui::DynamicColor& colour, const char* name,
             QWidget* parent) {
  auto* label = new QLabel(qt(content), parent);
  label->setObjectName(name);
  QFont font = label->font();
  font.setPixelSize(size);
  font.setWeight(semibold ? QFont::DemiBold : QFont::Normal);
  label->setFont(font);
  views::setTextColour(*label, colour.resolve(*parent));
  return label;
}

}  // namespace

LessonCoach::LessonCoach(AppState& state, QWidget* parent)
    : LessonsFollower(state.lessons(), parent), state_(state), row_(new QHBoxLayout(this)) {
  setObjectName("lessonCoach");
  row_->setContentsMargins(0, 0, 0, 0);
  row_->setSpacing(14);
  keysObserver_ = state_.changes().observe([this](AppStateField field) {
    if (field == AppStateField::dictationKeys || field == AppStateField::handsFreeSwitch ||
        field == AppStateField::modelStatus)
      refresh();
  });
  refresh();
}

LessonCoach::~LessonCoach() { state_.changes().remove(keysObserver_); }

void LessonCoach::refresh() {
  views::clearLayout(*row_);
  const auto lesson = lessons_.running();
  if (!lesson) return;
  const int step = lessons_.step();
  const int count = static_cast<int>(lessons_.steps().size());

  auto* column = new QWidget(this);
  auto* texts = new QVBoxLayout(column);
  texts->setContentsMargins(0, 0, 0, 0);
  texts->setSpacing(4);
  texts->addWidget(text(std::string(title(*lesson)), 12, true, Ov::ink(0.7), "lessonTitle", column));
  auto* checks = new QHBoxLayout;
  checks->setSpacing(5);
  for (int i = 0; i < count; ++i) checks->addWidget(new LessonCheck(i < step, i == step, 12, column));
  checks->addStretch(1);
  texts->addLayout(checks);
  using M = ModelStatus::Kind;
  const M model = state_.modelStatus().kind;
  const bool waiting = model == M::error || model == M::downloading || model == M::waitingForNetwork;
  if (waiting) {
    // The lesson follows real dictations, which need the model: it says so, and the way to one.
    auto* line = text(std::string(waitingForModelLine), 14, true, Ov::inkSolid(), "lessonWaiting", column);
    // In a narrow window the line takes two rows rather than losing its end.
    line->setWordWrap(true);
    texts->addWidget(line);
    row_->addWidget(column, 1);
    if (state_.modelStatus().missing()) {
      // Under the line, so that the line has the bar's width.
      auto* download = new QPushButton("Download a model…", column);
      download->setObjectName("lessonDownload");
      download->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
      connect(download, &QPushButton::clicked, this, [this] { state_.openSetting(std::string(modelDownloadItem)); });
      texts->addWidget(download, 0, Qt::AlignLeft);
    }
  } else if (step < count) {
    // Drawn from the keys chosen now.
    const auto shown = steps(*lesson);
    auto* sentence = new views::KeySentenceView(
        lessonKeySentence(shown[static_cast<std::size_t>(step)].sentence, state_.lessonKeys(), 11), column);
    sentence->setObjectName("lessonStep");
    QFont font = sentence->font();
    font.setPixelSize(14);
    font.setWeight(QFont::DemiBold);
    sentence->setFont(font);
    views::setTextColour(*sentence, Ov::inkSolid().resolve(*this));
    auto* under = new QVBoxLayout;
    under->setSpacing(2);
    under->addWidget(sentence);
    if (const auto& hint = lessons_.hint()) {
      under->addWidget(text(*hint, 12, false, Ov::accentInk(), "lessonHint", column));
    } else if (step == 0) {
      under->addWidget(text(std::string(purpose(*lesson)), 12, false, Ov::secondary(), "lessonPurpose", column));
    }
    texts->addLayout(under);
  }
  if (!waiting) row_->addWidget(column, 1);
  auto* stop = new QPushButton("Stop", this);
  stop->setObjectName("lessonStop");
  stop->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  stop->setAutoDefault(true);  // Return presses it while it has the focus: the main window is no dialog
  connect(stop, &QPushButton::clicked, this, [this] { lessons_.stop(); });
  row_->addWidget(stop, 0, Qt::AlignVCenter);
}

LessonNudge::LessonNudge(AppState& state, LessonID lesson, QWidget* parent) : QWidget(parent) {
  setObjectName("lessonNudge");
  Lessons& lessons = state.lessons();
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, platform::ui::ringRoom, 0);  // room for the × button's ring
  row->setSpacing(10);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(2);
  texts->addWidget(text("Next lesson: " + std::string(title(lesson)), 13, true, Ov::accentInk(), "nudgeTitle", this));
  texts->addWidget(text(learnedLine(lessons), 12, false, Ov::ink(0.68), "nudgeProgress", this));
  row->addLayout(texts, 1);
  auto* start = lessonButton("Start Lesson", true, this);
  start->setObjectName("nudgeStart");
  startsOnceModelReady(*start, state);
  start->setAutoDefault(true);  // as the coach's Stop: Return presses the focused button
  connect(start, &QPushButton::clicked, this, [&lessons, &state, lesson] { lessons.start(lesson, state); });
  row->addWidget(start, 0, Qt::AlignVCenter);
  auto* dismiss = new QPushButton(this);
  dismiss->setObjectName("nudgeDismiss");
  dismiss->setAccessibleName("Not now");
  dismiss->setFlat(true);
  dismiss->setAutoDefault(true);
  dismiss->setFixedSize(26, 26);
  dismiss->setIcon(QIcon(platform::ui::symbolPixmap("xmark", 11, Ov::ink(0.68).resolve(*this), devicePixelRatioF())));
  dismiss->setStyleSheet("QPushButton { border: none; background: transparent; }");
  platform::ui::showFocusRingAround(*dismiss, 13);  // the style sheet leaves it no ring of its own
  connect(dismiss, &QPushButton::clicked, this, [&lessons] { lessons.dismissNudge(); });
  row->addWidget(dismiss, 0, Qt::AlignVCenter);
}

void startsOnceModelReady(QPushButton& start, AppState& state) {
  const auto follow = [&start, &state] {
    const bool ready = state.modelLoaded();
    start.setEnabled(ready);
    const QString why = ready ? QString() : qt(startsOnceModelReadyLine);
    start.setToolTip(why);
    start.setAccessibleDescription(why);
  };
  follow();
  const auto observer = state.changes().observe([follow](AppStateField field) {
    if (field == AppStateField::modelStatus) follow();
  });
  QObject::connect(&start, &QObject::destroyed, [&state, observer] { state.changes().remove(observer); });
}

main_window::LessonSlots lessonSlots() {
  return {.coach = [](AppState& state, QWidget* parent) -> QWidget* { return new LessonCoach(state, parent); },
          .nudge = [](AppState& state, LessonID lesson, QWidget* parent) -> QWidget* { return new LessonNudge(state, lesson, parent); },
          .welcome = [](AppState& state, QWidget* parent) -> QWidget* { return new LessonsWelcome(state, parent); },
          .welcomeShown = [](AppState& state) { return LessonsWelcome::shown(state); }};
}

}  // namespace tamsel::app::onboarding_views
