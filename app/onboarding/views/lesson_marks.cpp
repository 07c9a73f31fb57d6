#include "app/onboarding/views/lesson_marks.h"
#include "app/onboarding/views/setup_text.h"
#include "app/views/kit/text_colour.h"

#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/views/kit/palette.h"
#include "platform/ui/symbols.h"
#include "common/linux_keys.h"

namespace tamsel::app::onboarding_views {

using views::Ov;

namespace {
views::InlineKeycap wordCap(std::string word, std::string name, double size) {
  return {.glyph = {}, .systemImage = std::nullopt, .word = std::move(word), .name = std::move(name), .size = size};
}

constexpr double barHeight = 4;
}  // namespace

views::KeySentence lessonKeySentence(const LessonSentence& sentence, const LessonKeys& keys, double size) {
  std::vector<std::vector<views::KeySentence::Part>> slots;
  for (const auto& slot : sentence.slots) {
    std::vector<views::KeySentence::Part> caps;
    for (LessonKey key : slot) {
      switch (key) {
        case LessonKey::dictationKey: caps.push_back(views::InlineKeycap::forKey(keys.dictationKey, size)); break;
        case LessonKey::handsFreeSwitch: caps.push_back(views::InlineKeycap::forKey(keys.handsFreeSwitch, size)); break;
        case LessonKey::returnKey: caps.push_back(wordCap("↩", "Return", size)); break;
        case LessonKey::shift: caps.push_back(wordCap("⇧", "Shift", size)); break;
        case LessonKey::escape: caps.push_back(wordCap(std::string(common::LinuxKeys::escape), "Escape", size)); break;
      }
    }
    slots.push_back(std::move(caps));
  }
  return views::KeySentence(sentence.text, slots);
}

std::string learnedLine(const Lessons& lessons) {
  return std::to_string(lessons.learned().size()) + " of " + std::to_string(allLessons.size()) + " learned";
}

LessonCheck::LessonCheck(bool done, bool current, double size, QWidget* parent)
    : QWidget(parent), done_(done), current_(current), size_(size) {
  setObjectName("lessonCheck");
  setAccessibleName(done ? "Done" : current ? "Now" : "Not yet");
  setFixedSize(sizeHint());
}

QSize LessonCheck::sizeHint() const { return {static_cast<int>(std::ceil(size_)), static_cast<int>(std::ceil(size_))}; }

void LessonCheck::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF circle(0, 0, size_, size_);
  if (done_) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(Ov::accent().resolve(*this));
    painter.drawEllipse(circle);
    const int side = static_cast<int>(std::round(size_ * 0.55));
    const QPixmap check = platform::ui::symbolPixmap("checkmark", side, QColor::fromRgbF(0.1686, 0.1137, 0.0235), devicePixelRatioF());
    if (!check.isNull()) painter.drawPixmap(QRectF((size_ - side) / 2, (size_ - side) / 2, side, side), check, check.rect());
    return;
  }
  // Stroked inside the circle's border.
  const double width = current_ ? 2 : 1.5;
  painter.setPen(QPen(current_ ? Ov::accent().resolve(*this) : Ov::ink(0.28).resolve(*this), width));
  painter.setBrush(Qt::NoBrush);
  painter.drawEllipse(circle.adjusted(width / 2, width / 2, -width / 2, -width / 2));
}

LessonsFollower::LessonsFollower(Lessons& lessons, QWidget* parent) : QWidget(parent), lessons_(lessons) {
  token_ = lessons_.addObserver([this] { refresh(); });
}

LessonsFollower::~LessonsFollower() { lessons_.removeObserver(token_); }

LessonsProgress::LessonsProgress(Lessons& lessons, QWidget* parent) : LessonsFollower(lessons, parent) {
  setObjectName("lessonsProgress");
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(6);
  line_ = new QLabel(this);
  line_->setObjectName("lessonsProgressLine");
  QFont font = line_->font();
  font.setPixelSize(12);
  font.setWeight(QFont::DemiBold);
  line_->setFont(font);
  views::setTextColour(*line_, Ov::accentInk().resolve(*this));
  column->addWidget(line_);
  column->addSpacing(static_cast<int>(barHeight));
  refresh();
}

double LessonsProgress::filled() const {
  return static_cast<double>(lessons_.learned().size()) / static_cast<double>(allLessons.size());
}

QSize LessonsProgress::sizeHint() const { return {200, line_->sizeHint().height() + 6 + static_cast<int>(barHeight)}; }

void LessonsProgress::refresh() {
  line_->setText(qt(learnedLine(lessons_)));
  // Read as one element.
  setAccessibleName(line_->text());
  update();
}

void LessonsProgress::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF bar(0, height() - barHeight, width(), barHeight);
  QPainterPath track;
  track.addRoundedRect(bar, barHeight / 2, barHeight / 2);
  painter.fillPath(track, Ov::ink(0.1).resolve(*this));
  if (filled() <= 0) return;
  QPainterPath fill;
  fill.addRoundedRect(QRectF(bar.left(), bar.top(), bar.width() * filled(), barHeight), barHeight / 2, barHeight / 2);
  painter.fillPath(fill, Ov::accent().resolve(*this));
}

QPushButton* lessonButton(const std::string& title, bool prominent, QWidget* parent) {
  auto* button = new QPushButton(qt(title), parent);
  button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  // A size of its own: a row rebuilt inside the settings window took the window's larger font.
  QFont font = button->font();
  font.setPixelSize(12);
  button->setFont(font);
  if (prominent) {
    const QColor fill = Ov::accent().resolve(*parent);
    const QColor ink = Ov::onAccent().resolve(*parent);
    // Disabled (no model yet) it is drawn as the style's plain disabled button would be: no accent.
    const QColor offInk = Ov::secondary().resolve(*parent);
    const QColor offFill = Ov::ink(0.08).resolve(*parent);
    button->setStyleSheet(QStringLiteral("QPushButton { color: %1; background: %2; border: none; border-radius: 6px; padding: 4px 12px; }"
                                         "QPushButton:disabled { color: %3; background: %4; }")
                              .arg(ink.name(QColor::HexArgb), fill.name(QColor::HexArgb), offInk.name(QColor::HexArgb),
                                   offFill.name(QColor::HexArgb)));
  }
  return button;
}

}  // namespace tamsel::app::onboarding_views
