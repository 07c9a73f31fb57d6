#pragma once
// ContinuousEnrollView: the 580 × 380 sheet on which the user teaches one word by voice. A header with
// the word, the recording dot, the close button and a thin progress bar; below a divider, one page per
// beat of the flow (a spinner, the spoken question, the passage whose heard words light up, the closing
// message, and the take path's two pages). The flow (ContinuousEnrollFlow) holds every state; this
// view draws it and forwards its lifecycle: the first show starts the flow, going away stops it.
//
// Every text that holds the word is plain text. The two texts drawn as rich text (the carrier line and
// the lit passage) escape each word and the line is never interactive, so a spelling such as
// "[x](http://e)" or "**a**" shows as it is written and nothing in it can be clicked. Main thread.
#include <memory>
#include <string>
#include <vector>

#include <QColor>
#include <QWidget>

#include "app/vocabulary/enrollment/continuous_enroll_flow.h"

class QLabel;
class QStackedWidget;
class QPushButton;

namespace tamsel::app::enrollment {

class RecordingDot;
class EnrollProgressBar;

class ContinuousEnrollView : public QWidget {
 public:
  static constexpr int width = 580, height = 380;
  // The screen's accent.
  static QColor phon() { return QColor::fromRgbF(0.96f, 0.65f, 0.14f); }

  ContinuousEnrollView(ContinuousEnrollFlow::Environment environment, ContinuousEnrollFlow::Inputs inputs,
                       QWidget* parent = nullptr);
  ~ContinuousEnrollView() override;

  ContinuousEnrollFlow& flow() const { return *flow_; }
  // The dot's scale about its centre: 0.7 at silence up to 2.1 while recording, 1 when idle.
  static double dotScale(bool recording, float level);
  // The carrier line as rich text: `pre`, the bold word and `suf`, empty parts dropped, each escaped.
  static QString promptLine(const std::string& pre, const std::string& word, const std::string& suf);
  // The passage as rich text: the first `lit` words in `accent`, the rest in `dim`, each escaped.
  static QString highlightedPrompt(const std::vector<std::string>& words, int lit, const QColor& accent,
                                   const QColor& dim);

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void refresh();
  QWidget* beatPage(QLabel*& title, QLabel** line, QLabel** note, QLabel*& live, QLabel** hint);
  QWidget* readingPage();
  QWidget* confirmPage();
  QWidget* donePage();

  std::shared_ptr<ContinuousEnrollFlow> flow_;
  bool appeared_ = false;
  RecordingDot* dot_;
  EnrollProgressBar* bar_;
  QStackedWidget* stages_;
  QLabel *captureTitle_, *captureLive_;
  QLabel *similarTitle_, *similarLine_, *similarNote_, *similarLive_;
  QLabel *readingPrompt_, *readingHint_;
  QLabel *confirmTag_, *confirmIpa_, *confirmFeedback_, *confirmLive_;
  QLabel *doneTitle_, *doneNote_;
};

}  // namespace tamsel::app::enrollment
