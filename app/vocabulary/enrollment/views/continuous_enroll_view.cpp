#include "app/vocabulary/enrollment/views/continuous_enroll_view.h"

#include <algorithm>
#include <cmath>

#include <QCoreApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "app/views/kit/symbol_button.h"
#include "app/views/kit/palette.h"
#include "platform/ui/symbols.h"

namespace tamsel::app::enrollment {

using views::symbolButton;
using views::TamselTheme;

namespace {

constexpr int margin = 22;
constexpr double calloutPoints = 12;

QString text(const char* english) { return QCoreApplication::translate("ContinuousEnrollView", english); }
QString quoted(const std::string& word) { return QString::fromStdString(word); }

QColor withAlpha(QColor colour, double alpha) {
  colour.setAlphaF(static_cast<float>(colour.alphaF() * alpha));
  return colour;
}

void setColour(QLabel& label, const QColor& colour) {
  QPalette palette = label.palette();
  palette.setColor(QPalette::WindowText, colour);
  label.setPalette(palette);
}

// A wrapping label that shows its text verbatim (never as rich text).
QLabel* plainLabel(double points, QFont::Weight weight, const QColor& colour, const char* name) {
  auto* label = new QLabel;
  label->setObjectName(name);
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  QFont font = label->font();
  font.setPointSizeF(points);
  font.setWeight(weight);
  label->setFont(font);
  setColour(*label, colour);
  return label;
}

// A rich-text label whose links are inert: nothing in it can be clicked or followed.
QLabel* inertRichLabel(double points, QFont::Weight weight, const QColor& colour, const char* name) {
  auto* label = plainLabel(points, weight, colour, name);
  label->setTextFormat(Qt::RichText);
  label->setOpenExternalLinks(false);
  label->setTextInteractionFlags(Qt::NoTextInteraction);
  return label;
}

QString escaped(const std::string& text) { return QString::fromStdString(text).toHtmlEscaped(); }

}  // namespace

// The recording dot: 9 × 9, red and scaled by the level while recording, grey and unscaled when idle.
class RecordingDot : public QWidget {
 public:
  RecordingDot() {
    setObjectName("enroll.dot");
    setFixedSize(20, 20);  // room for the dot at its largest (9 × 2.1)
  }
  void set(bool recording, float level) {
    recording_ = recording;
    scale_ = ContinuousEnrollView::dotScale(recording, level);
    update();
  }
  double scale() const { return scale_; }
  bool recording() const { return recording_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(recording_ ? QColor::fromRgbF(0.86f, 0.27f, 0.22f) : withAlpha(TamselTheme::text2().resolve(*this), 0.4));
    const double side = 9 * scale_;
    painter.drawEllipse(QRectF((width() - side) / 2, (height() - side) / 2, side, side));
  }

 private:
  bool recording_ = false;
  double scale_ = 1;
};

// The thin progress bar: a grey track across the width and a fill of width × progress, green once done.
class EnrollProgressBar : public QWidget {
 public:
  EnrollProgressBar() {
    setObjectName("enroll.progress");
    setFixedHeight(3);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  }
  void set(double progress, bool done) {
    progress_ = progress;
    done_ = done;
    update();
  }
  double progress() const { return progress_; }
  bool done() const { return done_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const double h = height();
    painter.setBrush(withAlpha(QColor(Qt::gray), 0.2));
    painter.drawRoundedRect(QRectF(0, 0, width(), h), h / 2, h / 2);
    painter.setBrush(done_ ? TamselTheme::ok().resolve(*this) : ContinuousEnrollView::phon());
    painter.drawRoundedRect(QRectF(0, 0, width() * progress_, h), h / 2, h / 2);
  }

 private:
  double progress_ = 0;
  bool done_ = false;
};

double ContinuousEnrollView::dotScale(bool recording, float level) {
  if (!recording) return 1;
  return static_cast<double>(std::min(level * 1.6f, 1.0f)) * 1.4 + 0.7;
}

QString ContinuousEnrollView::promptLine(const std::string& pre, const std::string& word, const std::string& suf) {
  QStringList parts;
  if (!pre.empty()) parts << escaped(pre);
  parts << "<b>" + escaped(word) + "</b>";  // the word's bold is the line's only markup
  if (!suf.empty()) parts << escaped(suf);
  return parts.join(' ');
}

QString ContinuousEnrollView::highlightedPrompt(const std::vector<std::string>& words, int lit, const QColor& accent,
                                                const QColor& dim) {
  QString html;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const QColor& colour = static_cast<int>(i) < lit ? accent : dim;
    if (i > 0) html += ' ';
    html += QString("<span style=\"color:%1\">%2</span>").arg(colour.name(QColor::HexArgb), escaped(words[i]));
  }
  return html;
}

ContinuousEnrollView::ContinuousEnrollView(ContinuousEnrollFlow::Environment environment,
                                           ContinuousEnrollFlow::Inputs inputs, QWidget* parent)
    : QWidget(parent), flow_(ContinuousEnrollFlow::make(std::move(environment), std::move(inputs))) {
  setObjectName("enroll.view");
  setFixedSize(width, height);
  const QColor primary = TamselTheme::text().resolve(*this);
  const QColor secondary = TamselTheme::text2().resolve(*this);

  auto* stack = new QVBoxLayout(this);
  stack->setContentsMargins(0, 0, 0, 0);
  stack->setSpacing(0);

  auto* header = new QWidget;
  auto* headerStack = new QVBoxLayout(header);
  headerStack->setContentsMargins(margin, 16, margin, 12);
  headerStack->setSpacing(10);
  auto* row = new QHBoxLayout;
  row->setSpacing(10);
  auto* word = plainLabel(17, QFont::Bold, primary, "enroll.word");
  word->setWordWrap(false);
  word->setText(quoted(flow_->spelling()));
  dot_ = new RecordingDot;
  auto* close = symbolButton("xmark", 12, secondary, {}, "enroll.close");
  row->addWidget(word, 0, Qt::AlignVCenter);
  row->addStretch(1);
  row->addWidget(dot_, 0, Qt::AlignVCenter);
  row->addWidget(close, 0, Qt::AlignVCenter);
  headerStack->addLayout(row);
  bar_ = new EnrollProgressBar;
  headerStack->addWidget(bar_);
  stack->addWidget(header);

  auto* divider = new QFrame;
  divider->setFrameShape(QFrame::HLine);
  divider->setFixedHeight(1);
  divider->setStyleSheet(QString("background: %1; border: none;").arg(TamselTheme::hairline().resolve(*this).name(QColor::HexArgb)));
  stack->addWidget(divider);

  stages_ = new QStackedWidget;
  stages_->setObjectName("enroll.stage");
  auto* loading = new QWidget;
  loading->setObjectName("enroll.page.loading");
  auto* loadingStack = new QVBoxLayout(loading);
  loadingStack->setContentsMargins(margin, margin, margin, margin);
  auto* spinner = new QProgressBar;
  spinner->setObjectName("enroll.spinner");
  spinner->setRange(0, 0);
  spinner->setTextVisible(false);
  spinner->setFixedSize(120, 6);
  loadingStack->addStretch(1);
  loadingStack->addWidget(spinner, 0, Qt::AlignHCenter);
  loadingStack->addStretch(1);
  stages_->addWidget(loading);

  QLabel* captureHint = nullptr;
  QWidget* capture = beatPage(captureTitle_, nullptr, nullptr, captureLive_, &captureHint);
  capture->setObjectName("enroll.page.capture");
  captureHint->setText(text("when you’re done, just say “that’s about it”"));
  stages_->addWidget(capture);
  stages_->addWidget(readingPage());
  stages_->addWidget(confirmPage());
  QWidget* similar = beatPage(similarTitle_, &similarLine_, &similarNote_, similarLive_, nullptr);
  similar->setObjectName("enroll.page.similar");
  similarTitle_->setText(text("Read this out loud."));
  stages_->addWidget(similar);
  stages_->addWidget(donePage());
  stack->addWidget(stages_, 1);

  QObject::connect(close, &QPushButton::clicked, [this] { flow_->close(); });
  flow_->setChanged([this] { refresh(); });
  flow_->recorder().setChanged([this] { refresh(); });
  refresh();
}

ContinuousEnrollView::~ContinuousEnrollView() {
  flow_->setChanged({});
  flow_->recorder().setChanged({});
  flow_->disappear();
}

void ContinuousEnrollView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (appeared_) return;
  appeared_ = true;
  flow_->appear();
}

QWidget* ContinuousEnrollView::beatPage(QLabel*& title, QLabel** line, QLabel** note, QLabel*& live, QLabel** hint) {
  const QColor secondary = TamselTheme::text2().resolve(*this);
  auto* page = new QWidget;
  auto* stack = new QVBoxLayout(page);
  stack->setContentsMargins(margin, margin, margin, margin);
  stack->setSpacing(14);
  title = plainLabel(24, QFont::Bold, TamselTheme::text().resolve(*this), "enroll.title");
  stack->addWidget(title);
  if (line != nullptr) {
    *line = inertRichLabel(22, QFont::Normal, TamselTheme::text().resolve(*this), "enroll.line");
    (*line)->setWordWrap(false);
    (*line)->setContentsMargins(5, 3, 5, 3);
    (*line)->setAutoFillBackground(true);
    QPalette palette = (*line)->palette();
    palette.setColor(QPalette::Window, withAlpha(phon(), 0.35));
    (*line)->setPalette(palette);
    stack->addWidget(*line, 0, Qt::AlignLeft);
  }
  if (note != nullptr) {
    *note = plainLabel(calloutPoints, QFont::Normal, secondary, "enroll.note");
    stack->addWidget(*note);
  }
  live = plainLabel(17, QFont::Normal, secondary, "enroll.live");
  live->setMinimumHeight(52);
  live->setAlignment(Qt::AlignTop | Qt::AlignLeft);
  stack->addWidget(live);
  if (hint != nullptr) {
    *hint = plainLabel(calloutPoints, QFont::Normal, secondary, "enroll.hint");
    stack->addWidget(*hint);
  }
  stack->addStretch(1);
  return page;
}

QWidget* ContinuousEnrollView::readingPage() {
  auto* page = new QWidget;
  page->setObjectName("enroll.page.reading");
  auto* stack = new QVBoxLayout(page);
  stack->setContentsMargins(margin, margin, margin, margin);
  stack->setSpacing(16);
  auto* title = plainLabel(23, QFont::Bold, TamselTheme::text().resolve(*this), "enroll.title");
  title->setText(text("Read this out loud — all of it, naturally."));
  stack->addWidget(title);
  readingPrompt_ = inertRichLabel(22, QFont::Medium, TamselTheme::text().resolve(*this), "enroll.prompt");
  stack->addWidget(readingPrompt_);
  stack->addStretch(1);
  readingHint_ = plainLabel(calloutPoints, QFont::Normal, TamselTheme::text2().resolve(*this), "enroll.hint");
  stack->addWidget(readingHint_);
  return page;
}

QWidget* ContinuousEnrollView::confirmPage() {
  const QColor secondary = TamselTheme::text2().resolve(*this);
  auto* page = new QWidget;
  page->setObjectName("enroll.page.confirm");
  auto* stack = new QVBoxLayout(page);
  stack->setContentsMargins(margin, margin, margin, margin);
  stack->setSpacing(14);
  auto* title = plainLabel(24, QFont::Bold, TamselTheme::text().resolve(*this), "enroll.title");
  title->setText(text("Did I get it?"));
  stack->addWidget(title);
  auto* row = new QHBoxLayout;
  row->setSpacing(12);
  auto* readback = symbolButton("speaker.wave.2.fill", 18, phon(), {}, "enroll.readback");
  auto* take = symbolButton("waveform", 16, secondary, {}, "enroll.take");
  confirmTag_ = plainLabel(22, QFont::Bold, TamselTheme::text().resolve(*this), "enroll.tag");
  confirmTag_->setWordWrap(false);
  confirmTag_->setContentsMargins(5, 3, 5, 3);
  confirmTag_->setAutoFillBackground(true);
  QPalette palette = confirmTag_->palette();
  palette.setColor(QPalette::Window, withAlpha(phon(), 0.35));
  confirmTag_->setPalette(palette);
  row->addWidget(readback);
  row->addWidget(take);
  row->addWidget(confirmTag_);
  row->addStretch(1);
  stack->addLayout(row);
  confirmIpa_ = plainLabel(calloutPoints, QFont::Normal, phon(), "enroll.ipa");
  confirmFeedback_ = plainLabel(calloutPoints, QFont::Normal, secondary, "enroll.feedback");
  auto* say = plainLabel(17, QFont::DemiBold, TamselTheme::text().resolve(*this), "enroll.say");
  say->setText(text("say “correct”, “again”, or “skip”"));
  confirmLive_ = plainLabel(calloutPoints, QFont::Normal, secondary, "enroll.live");
  confirmLive_->setMinimumHeight(24);
  confirmLive_->setAlignment(Qt::AlignTop | Qt::AlignLeft);
  for (QLabel* label : {confirmIpa_, confirmFeedback_, say, confirmLive_}) stack->addWidget(label);
  stack->addStretch(1);
  QObject::connect(readback, &QPushButton::clicked, [this] { flow_->replayReadback(); });
  QObject::connect(take, &QPushButton::clicked, [this] { flow_->player().play(flow_->wordSlice(), 16000); });
  return page;
}

QWidget* ContinuousEnrollView::donePage() {
  auto* page = new QWidget;
  page->setObjectName("enroll.page.done");
  auto* stack = new QVBoxLayout(page);
  stack->setContentsMargins(margin, margin, margin, margin);
  stack->setSpacing(8);
  doneTitle_ = plainLabel(22, QFont::Bold, TamselTheme::okText().resolve(*this), "enroll.doneTitle");
  doneNote_ = plainLabel(calloutPoints, QFont::Normal, TamselTheme::text2().resolve(*this), "enroll.doneNote");
  for (QLabel* label : {doneTitle_, doneNote_}) label->setAlignment(Qt::AlignHCenter);
  stack->addStretch(1);
  stack->addWidget(doneTitle_);
  stack->addWidget(doneNote_);
  stack->addStretch(1);
  return page;
}

void ContinuousEnrollView::refresh() {
  const ContinuousEnrollFlow& flow = *flow_;
  const QString word = quoted(flow.spelling());
  const QColor primary = TamselTheme::text().resolve(*this);
  const QColor secondary = TamselTheme::text2().resolve(*this);
  dot_->set(flow.recorder().isRecording(), flow.recorder().level());
  bar_->set(flow.progress(), flow.beat() == Beat::done);

  const auto showLive = [&](QLabel& label, bool primaryWhenHeard) {
    const bool heard = !flow.liveTranscript().empty();
    label.setText(heard ? QString::fromStdString(flow.liveTranscript()) : text("🎙 listening…"));
    setColour(label, heard && primaryWhenHeard ? primary : secondary);
  };
  captureTitle_->setText(text("In what context would you use “%1”? Say a little about the word.").arg(word));
  showLive(*captureLive_, true);
  similarLine_->setText(promptLine(ContinuousEnrollFlow::carrierBank()[0].pre, flow.confuser(), ""));
  similarNote_->setText(text("a word that sounds like “%1” — so Tamsel tells them apart").arg(word));
  showLive(*similarLive_, true);
  // Said words in the deep amber, the rest in the tertiary ink: both still read (4.5:1), where the
  // bright amber and a faded grey stood at 2:1.
  const QColor said = TamselTheme::accentDeep().resolve(*this), unsaid = TamselTheme::text3().resolve(*this);
  readingPrompt_->setText(highlightedPrompt(flow.promptWords(), flow.spokenCount(), said, unsaid));
  readingHint_->setText(text("you'll say “%1” a few times — it lights up as you go").arg(word));
  confirmTag_->setText(word);
  confirmIpa_->setVisible(!flow.detectedIpa().empty());
  confirmIpa_->setText(text("heard it as /%1/").arg(QString::fromStdString(flow.detectedIpa())));
  const float confidence = flow.carrierConfidence();
  if (std::isnan(confidence) || confidence < 0.5f) {
    confirmFeedback_->setText(text("hmm — that didn’t sound like the line"));
    setColour(*confirmFeedback_, QColor(0xff, 0x95, 0x00));
    confirmFeedback_->setVisible(true);
  } else {
    confirmFeedback_->setText(text("heard: “%1”").arg(QString::fromStdString(flow.heardTranscript())));
    setColour(*confirmFeedback_, secondary);
    confirmFeedback_->setVisible(!flow.heardTranscript().empty());
  }
  showLive(*confirmLive_, false);
  doneTitle_->setText(text("“%1” is solid").arg(word));
  doneNote_->setText(text("Tamsel fixes “%1” live as you dictate.").arg(word));

  switch (flow.beat()) {
    case Beat::loading: stages_->setCurrentIndex(0); break;
    case Beat::capture: stages_->setCurrentIndex(1); break;
    case Beat::reading: stages_->setCurrentIndex(2); break;
    case Beat::confirm: stages_->setCurrentIndex(3); break;
    case Beat::similar: stages_->setCurrentIndex(4); break;
    case Beat::done: stages_->setCurrentIndex(5); break;
  }
}

}  // namespace tamsel::app::enrollment
