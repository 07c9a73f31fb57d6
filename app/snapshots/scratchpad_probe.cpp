#include "app/snapshots/scratchpad_probe.h"

#include <cmath>
#include <optional>
#include <vector>

#include <QCoreApplication>
#include <QInputMethodEvent>
#include <QLayout>
#include <QVBoxLayout>
#include <QTextBlock>
#include <QTextLayout>
#include <QWidget>

#include "app/main_window/own_text_view.h"
#include "app/main_window/sealed_text_view.h"
#include "app/snapshots/caret_sources.h"
#include "platform/base/file.h"

namespace tamsel::app::snapshots {

using main_window::SealedTextView;

namespace {

constexpr auto layoutWait = std::chrono::milliseconds(1000);
constexpr auto stepWait = std::chrono::milliseconds(300);

void setMarked(SealedTextView& field, std::string_view text) {
  const QString marked = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
  // The selection at the marked text's end; nothing replaced.
  QInputMethodEvent event(marked, {QInputMethodEvent::Attribute(QInputMethodEvent::Cursor, static_cast<int>(marked.size()), 1)});
  QCoreApplication::sendEvent(&field, &event);
}

void unmark(SealedTextView& field) {
  QInputMethodEvent event;
  QCoreApplication::sendEvent(&field, &event);
}

// The top of the line that holds the marked text's last character, in the document; 0 without one.
double markedTextLine(SealedTextView& field) {
  const QString marked = field.markedText();
  const QTextBlock block = field.textCursor().block();
  const QTextLayout* layout = block.layout();
  if (marked.isEmpty() || layout == nullptr) return 0;
  const QTextLine line = layout->lineForTextPosition(layout->preeditAreaPosition() + static_cast<int>(marked.size()) - 1);
  return line.isValid() ? layout->position().y() + line.y() : 0;
}

class Pass : public std::enable_shared_from_this<Pass> {
 public:
  Pass(const ScratchpadProbe::Surroundings& s, std::string label, std::function<void(std::string)> done)
      : s_(s), label_(std::move(label)), done_(std::move(done)) {}

  void start() {
    if (s_.previewLesson) s_.previewLesson();
    window_.reset(new QWidget(nullptr, Qt::FramelessWindowHint));
    window_->setAttribute(Qt::WA_DontShowOnScreen);
    auto* layout = new QVBoxLayout(window_.get());
    layout->setContentsMargins(0, 0, 0, 0);
    if (s_.makeOverview) layout->addWidget(s_.makeOverview());
    window_->setFixedSize(640, 426);
    window_->move(-30000, -30000);
    window_->show();
    resetsAtStart_ = SealedTextView::resetsSkipped;
    after(layoutWait, [self = shared_from_this()] { self->begin(); });
  }

 private:
  void after(platform::Clock::Duration wait, std::function<void()> work) {
    s_.clock.wakeAt(s_.clock.now() + wait, [&main = s_.main, work = std::move(work)] { main.async(work); });
  }

  void begin() {
    if (QLayout* layout = window_->layout()) layout->activate();
    field_ = findScratchpad(window_.get());
    if (field_ == nullptr) {
      done_(label_ + ": FAIL, no Scratchpad field\n");
      return;
    }
    textAtStart_ = field_->toPlainText().toStdString();
    setMarked(*field_, ScratchpadProbe::steps[0]);
    after(stepWait, [self = shared_from_this()] { self->step(0); });
  }

  void step(std::size_t i) {
    const std::string expected(ScratchpadProbe::steps[i]);
    const std::string marked = field_->markedText().toStdString();
    const bool same = marked == expected;
    allOk_ = allOk_ && same;
    lines_.push_back(std::string(same ? "ok  " : "LOST") + " marked=\"" + marked + "\" expected=\"" + expected + "\"");
    if (auto geometry = main_window::ownTextViewGeometry(*field_)) {
      const auto& c = geometry->caret;
      const indicator::Rect visible{c.x - 2000, c.y - 2000, c.width + 4000, c.height + 4000};
      const double pillTop = s_.placement.originBelow(c, 48, 48, visible).y + 24 + 14;
      const double textLine = markedTextLine(*field_);
      bool advanced = true;
      if (previousCaret_) {
        if (textLine > previousLine_ + 1) advanced = true;
        else if (std::abs(textLine - previousLine_) <= 1) advanced = previousCaret_->minX() + 1 < c.minX();
        else advanced = false;
      }
      const bool below = pillTop <= c.minY() - 1;
      allOk_ = allOk_ && advanced && below;
      previousLine_ = textLine;
      previousCaret_ = c;
      lines_.push_back("     anchor x=" + wholeText(c.minX()) + " textLine=" + wholeText(textLine) + " lineBottom=" + wholeText(c.minY()) +
                       " pillTop=" + wholeText(pillTop) + " " + (below ? "below" : "ON THE LINE") + " " +
                       (advanced ? "advanced" : "DID NOT ADVANCE"));
    } else {
      allOk_ = false;
      lines_.emplace_back("     anchor: NO GEOMETRY");
    }
    if (i + 1 < ScratchpadProbe::steps.size()) {
      setMarked(*field_, ScratchpadProbe::steps[i + 1]);
      after(stepWait, [self = shared_from_this(), i] { self->step(i + 1); });
      return;
    }
    finish();
  }

  void finish() {
    unmark(*field_);
    field_->setString(QString::fromStdString(textAtStart_));
    if (s_.setScratchpadText) s_.setScratchpadText(textAtStart_);
    lines_.push_back("resets skipped under marked text: " + std::to_string(SealedTextView::resetsSkipped - resetsAtStart_));
    std::string text = label_ + ": " + (allOk_ ? "PASS" : "FAIL") + "\n";
    for (const auto& line : lines_) text += line + "\n";
    if (s_.stopLesson) s_.stopLesson();
    window_.reset();
    done_(std::move(text));
  }

  const ScratchpadProbe::Surroundings& s_;
  std::string label_;
  std::function<void(std::string)> done_;
  std::unique_ptr<QWidget> window_;
  SealedTextView* field_ = nullptr;
  std::vector<std::string> lines_;
  bool allOk_ = true;
  std::optional<indicator::Rect> previousCaret_;
  double previousLine_ = 0;
  int resetsAtStart_ = 0;
  std::string textAtStart_;
};

}  // namespace

void ScratchpadProbe::run(Surroundings surroundings, std::filesystem::path file, std::function<void()> done) {
  struct Run {
    Surroundings s;
    std::filesystem::path file;
    std::function<void()> done;
    std::shared_ptr<Pass> before, after;  // a pass that ends early keeps its window until the next one
  };
  auto run = std::make_shared<Run>(Run{std::move(surroundings), std::move(file), std::move(done), nullptr, nullptr});
  SealedTextView::probeOldBehaviour = true;
  run->before = std::make_shared<Pass>(run->s, "before the fix", [run](std::string first) {
    SealedTextView::probeOldBehaviour = false;
    run->after = std::make_shared<Pass>(run->s, "with the fix", [run, first = std::move(first)](std::string second) {
      (void)platform::writeFileAtomically(run->file, first + "\n" + second);
      auto done = std::move(run->done);
      run->s.main.async([run] { run->before.reset(), run->after.reset(); });
      if (done) done();
    });
    run->before.reset();
    run->after->start();
  });
  run->before->start();
}

}  // namespace tamsel::app::snapshots
