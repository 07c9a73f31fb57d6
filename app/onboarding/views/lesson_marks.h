#pragma once
// The lessons' small marks and what every lesson view shares: a lesson sentence turned into
// keycaps (`lessonKeySentence`), the step or lesson check (`LessonCheck`: done, now or not yet),
// the progress line with its bar (`LessonsProgress`, "3 of 7 learned"), and `LessonsFollower`, the
// base of a view that redraws whenever the lessons change. Main thread.
#include <cstdint>
#include <string>

#include <QWidget>

#include "app/onboarding/lessons.h"
#include "app/views/kit/key_sentence.h"

class QLabel;
class QPushButton;

namespace tamsel::app::onboarding_views {

// The sentence with each slot's keys as keycaps at `size` points: the dictation key and the switch
// as chosen, Return "↩", Shift "⇧", Escape "Esc".
views::KeySentence lessonKeySentence(const LessonSentence& sentence, const LessonKeys& keys, double size);
// "<learned> of 7 learned".
std::string learnedLine(const Lessons& lessons);

// A circle `size` across: filled with the accent and a check when done, outlined in the accent when
// current, else outlined faintly. Its accessible name is "Done", "Now" or "Not yet".
class LessonCheck final : public QWidget {
 public:
  LessonCheck(bool done, bool current, double size, QWidget* parent = nullptr);
  bool done() const { return done_; }
  bool current() const { return current_; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  bool done_, current_;
  double size_;
};

// Redraws (refresh) whenever the lessons change, while it lives.
class LessonsFollower : public QWidget {
 public:
  LessonsFollower(Lessons& lessons, QWidget* parent);
  ~LessonsFollower() override;

 protected:
  virtual void refresh() = 0;
  Lessons& lessons_;

 private:
  std::uint64_t token_ = 0;
};

// The progress line: "<learned> of 7 learned" over a 4-point bar filled learned ÷ 7 in the accent.
class LessonsProgress final : public LessonsFollower {
 public:
  explicit LessonsProgress(Lessons& lessons, QWidget* parent = nullptr);
  double filled() const;  // the fraction the bar fills
  QSize sizeHint() const override;

 protected:
  void refresh() override;
  void paintEvent(QPaintEvent* event) override;

 private:
  QLabel* line_;
};

// A button in the accent (the bordered prominent style) or in the plain default one.
QPushButton* lessonButton(const std::string& title, bool prominent, QWidget* parent);

}  // namespace tamsel::app::onboarding_views
