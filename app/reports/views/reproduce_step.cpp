#include "app/reports/views/reproduce_step.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/reports/views/report_paint.h"
#include "app/reports/views/report_step_kit.h"
#include "app/state/app_state.h"
#include "app/views/kit/palette.h"
#include "platform/ui/drawn_parts.h"
#include "platform/ui/padded_style.h"
#include "platform/ui/focus_ring.h"
#include "platform/ui/symbols.h"

namespace tamsel::app::reports_views {

using views::Ov;

namespace {

// The 150-point box that holds the text area, clipped to its rounded shape.
class AreaBox : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    fillRounded(painter, QRectF(rect()), 10, Ov::sheet().resolve(*this));
  }
};

// The border is drawn over the area, inside the same shape.
class AreaBorder : public QWidget {
 public:
  explicit AreaBorder(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_TransparentForMouseEvents); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The style's edge colour, 3:1 on the area and on the window: the area is the field a user dictates into.
    strokeInside(painter, QRectF(rect()), 10, platform::ui::PaddedStyle::edgeColour(palette()), 1);
  }
};

class WrongButton : public QAbstractButton {
 public:
  explicit WrongButton(QWidget* parent) : QAbstractButton(parent) {
    setObjectName("thatWasWrong");
    setText("That was wrong");
    setFixedHeight(32);
    setFont(systemFont(13, QFont::DemiBold));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 0, 12, 0);
    row->setSpacing(7);
    auto* label = new QLabel("That was wrong", this);
    label->setFont(font());
    setColour(*label, platform::ui::DynamicColor::fixed(Qt::white));
    row->addWidget(label);
    auto* hint = new KeyHint("X", this);
    setColour(*hint, platform::ui::DynamicColor::fixed(Qt::white));
    row->addWidget(hint);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    fillRounded(painter, QRectF(rect()), 8, Ov::red().resolve(*this));
    platform::ui::drawFocusRing(painter, *this, QRectF(rect()), 8);
  }
};

class MicButton : public QAbstractButton {
 public:
  MicButton(ReportFlow& flow, QWidget* parent) : QAbstractButton(parent), flow_(flow) {
    setObjectName("micButton");
    setFixedSize(54, 54);
    platform::ui::markDrawnEdge(*this);  // its ring is the button's shape
    setCursor(Qt::PointingHandCursor);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool on = flow_.dictating();
    const QRectF circle(0.5, 0.5, 53, 53);
    // Its ring is the button's shape: the style's button edge, whose thin ring stays 3:1 on the window.
    painter.setPen(on ? Qt::NoPen : QPen(platform::ui::PaddedStyle::buttonEdgeColour(palette()), 1));
    painter.setBrush(on ? QBrush(Ov::inkSolid().resolve(*this)) : Qt::NoBrush);
    painter.drawEllipse(circle);
    const QPixmap mic = platform::ui::symbolPixmap("mic", 19, (on ? Ov::onInk() : Ov::ink(0.65)).resolve(*this), devicePixelRatioF());
    painter.drawPixmap(QPointF((54 - 19) / 2.0, (54 - 19) / 2.0), mic);
    platform::ui::drawFocusRing(painter, *this, QRectF(rect()), 27);
  }

 private:
  ReportFlow& flow_;
};

}  // namespace

ReproduceStep::ReproduceStep(ReportFlow& flow, AppState& state, QWidget* parent) : QWidget(parent), flow_(flow), state_(state) {
  setObjectName("reproduceStep");
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(12);
  auto* title = typefaceLabel("Make it happen again", 18, 600, this);
  title->setAlignment(Qt::AlignCenter);
  column->addWidget(title);

  auto* box = new AreaBox(this);
  box->setFixedHeight(150);
  auto* boxLayout = new QGridLayout(box);
  boxLayout->setContentsMargins(0, 0, 0, 0);
  area_ = new main_window::ScratchTextView(
      {.text = {.get = [this] { return flow_.areaText(); }, .set = [this](std::string text) {
                  flow_.setAreaText(std::move(text));
                  refresh();
                }},
       .editable = true,
       .recordsForReport = true,
       .fontSize = 15,
       .lineHeight = 1.6,
       .inset = {14, 12},
       .focusOnAppear = true},
      box);
  area_->setObjectName("reportArea");
  area_->textView().setFocusRingRadius(10);
  boxLayout->addWidget(area_, 0, 0);
  placeholder_ = typefaceLabel(placeholderText, 15, 400, box);
  placeholder_->setObjectName("placeholder");
  placeholder_->setWordWrap(true);
  placeholder_->setAlignment(Qt::AlignCenter);
  placeholder_->setMaximumWidth(340);
  placeholder_->setAttribute(Qt::WA_TransparentForMouseEvents);
  boxLayout->addWidget(placeholder_, 0, 0, Qt::AlignCenter);
  boxLayout->addWidget(new AreaBorder(box), 0, 0);
  column->addWidget(box);

  question_ = new QWidget(this);
  question_->setObjectName("question");
  question_->setFixedHeight(44);
  auto* questionRow = new QHBoxLayout(question_);
  questionRow->setContentsMargins(0, 0, 0, 0);
  questionRow->setSpacing(12);
  questionRow->addStretch();
  questionRow->addWidget(typefaceLabel("Was that wrong?", 15, 600, question_));
  auto* wrong = new WrongButton(question_);
  connect(wrong, &QAbstractButton::clicked, this, [this] { flow_.markWrong(); });
  questionRow->addWidget(wrong);
  questionRow->addStretch();
  QSizePolicy keep = question_->sizePolicy();
  keep.setRetainSizeWhenHidden(true);
  question_->setSizePolicy(keep);
  column->addWidget(question_);

  auto* keys = new QWidget(this);
  keys->setFixedHeight(64);
  auto* keyRow = new QHBoxLayout(keys);
  keyRow->setContentsMargins(0, 0, 0, 0);
  keyRow->setSpacing(22);
  keyRow->addStretch();
  keycap_ = new BigKeycap(state_.dictationKeys().empty() ? common::DictationKey::rightOption : state_.dictationKeys().front(),
                          state_.dictationKeyDown(), keys);
  keycap_->setObjectName("dictationKeycap");
  keyRow->addWidget(keycap_);
  const auto faint = Ov::secondary();
  keyRow->addWidget(typefaceLabel("or", 13, 400, keys, &faint));
  mic_ = new MicButton(flow_, keys);
  connect(mic_, &QAbstractButton::clicked, this, [this] {
    // The dictation's target must be the area, so that it is recorded for the report.
    if (!flow_.dictating()) area_->textView().setFocus(Qt::OtherFocusReason);
    flow_.toggleMic();
  });
  keyRow->addWidget(mic_);
  keyRow->addStretch();
  column->addWidget(keys);
  micRefusal_ = typefaceLabel({}, 13, 400, this, &faint);
  micRefusal_->setObjectName("micRefusal");
  micRefusal_->setWordWrap(true);
  micRefusal_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  column->addWidget(micRefusal_);
  // Without a model, the way to one: Settings → Pack and mods at "Download a model".
  download_ = new QPushButton("Download a model…", this);
  download_->setObjectName("downloadModel");
  connect(download_, &QPushButton::clicked, this, [this] { state_.openSetting(std::string(modelDownloadItem)); });
  column->addWidget(download_, 0, Qt::AlignHCenter);
  column->addStretch();
  refresh();
}

std::string ReproduceStep::micRefusalLine(const ModelStatus& model, const std::string& reason) {
  using Kind = ModelStatus::Kind;
  switch (model.kind) {
    case Kind::loaded: break;
    case Kind::downloading:
    case Kind::waitingForNetwork: return "Dictation starts once the speech model has downloaded.";
    case Kind::loading:
    case Kind::warmingUp: return "The speech model is still loading. Try again in a moment.";
    case Kind::notLoaded: return "Dictation needs the speech model, which hasn’t loaded.";
    case Kind::error:
      if (model.missing()) return missingLine;
      return "The speech model didn’t load, so dictation can’t start. The main window offers to try again.";
  }
  return "Dictation didn’t start: " + reason + ".";
}

void ReproduceStep::refresh() {
  area_->update();
  placeholder_->setVisible(flow_.areaText().empty() && !flow_.take() && !flow_.dictating());
  question_->setVisible(flow_.askWrong());
  if (!state_.dictationKeys().empty() && keycap_->key() != state_.dictationKeys().front()) {
    auto* replacement = new BigKeycap(state_.dictationKeys().front(), state_.dictationKeyDown(), keycap_->parentWidget());
    replacement->setObjectName("dictationKeycap");
    keycap_->parentWidget()->layout()->replaceWidget(keycap_, replacement);
    keycap_->deleteLater();
    keycap_ = replacement;
  }
  keycap_->setDown(state_.dictationKeyDown());
  mic_->setToolTip(flow_.dictating() ? "Stop" : "Start dictating here");
  const auto& refusal = flow_.micRefusal();
  // A missing model is said before a start is tried: nothing can be reproduced without one.
  const bool missing = state_.modelStatus().missing();
  micRefusal_->setText(refusal   ? QString::fromStdString(micRefusalLine(state_.modelStatus(), *refusal))
                       : missing ? QString::fromUtf8(missingLine)
                                 : QString());
  micRefusal_->setVisible(refusal.has_value() || missing);
  download_->setVisible(missing);
  mic_->update();
}

}  // namespace tamsel::app::reports_views
