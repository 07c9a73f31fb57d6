#include "app/debug/troubleshooting_view.h"

#include <algorithm>

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/settings/views/pages/developer_page.h"
#include "app/settings/views/pages/settings_card.h"
#include "app/views/kit/clear_layout.h"
#include "app/views/kit/rounded_fill.h"
#include "app/views/kit/palette.h"
#include "app/views/kit/text_colour.h"
#include "platform/async/task.h"
#include "platform/ui/dynamic_color.h"
#include "platform/ui/focus_ring.h"
#include "platform/ui/symbols.h"

namespace tamsel::app::debug {

namespace {

using views::TamselTheme;

QLabel* text(const QString& content, double scale, QFont::Weight weight, const QColor* colour, QWidget* parent) {
  auto* label = new QLabel(content, parent);
  QFont font = label->font();
  font.setPointSizeF(font.pointSizeF() * scale);
  font.setWeight(weight);
  label->setFont(font);
  if (colour != nullptr) views::setTextColour(*label, *colour);
  return label;
}

// The input level: a grey track and a red bar from the leading edge, full at a peak of 0.625.
class LevelMeter : public QWidget {
 public:
  LevelMeter(enrollment::EnrollmentAudio& recorder, QWidget* parent) : QWidget(parent), recorder_(recorder) {
    setObjectName("levelMeter");
    setFixedHeight(6);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    views::fillRounded(painter, QRectF(rect()), 3, views::withOpacity(QColor(128, 128, 128), 0.18));
    views::fillRounded(painter, QRectF(0, 0, TroubleshootingView::levelWidth(recorder_.level(), width()), height()), 3,
                              QColor(255, 59, 48));
  }

 private:
  enrollment::EnrollmentAudio& recorder_;
};

QWidget* probeCard(const Probe& probe, QWidget* parent) {
  auto* card = new settings_pages::RoundedCard(16, parent);
  card->setObjectName("probe");
  card->column().setSpacing(10);
  const QColor secondary = TamselTheme::text2().resolve(*card);
  const QColor tertiary = TamselTheme::text3().resolve(*card);
  auto block = [&](const QString& label, const QColor& labelColour, const QString& value, double points,
                   const char* family, const QColor* valueColour) {
    auto* column = new QVBoxLayout;
    column->setSpacing(3);
    column->addWidget(text(label, 0.85, QFont::DemiBold, &labelColour, card));
    auto* shown = text(value, 1, QFont::Normal, valueColour, card);
    shown->setObjectName("value");
    QFont font = shown->font();
    if (family != nullptr) font.setFamily(family);
    font.setPointSizeF(points);
    shown->setFont(font);
    shown->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(shown);
    card->column().addLayout(column);
  };
  block("Isolated word (IPA)", secondary, probe.ipa.empty() ? QStringLiteral("—") : QString::fromStdString("/" + probe.ipa + "/"),
        22, "Noto Sans", nullptr);
  if (!probe.fullIpa.empty() && probe.fullIpa != probe.ipa)
    block("Full utterance", tertiary, QString::fromStdString("/" + probe.fullIpa + "/"), 13, "Noto Sans", &secondary);
  if (!probe.heard.empty())
    block("ASR transcribed", secondary, QString::fromStdString("“" + probe.heard + "”"), 15, nullptr, nullptr);
  return card;
}

}  // namespace

double TroubleshootingView::levelWidth(float level, double width) {
  return std::max(4.0, width * std::min(static_cast<double>(level) * 1.6, 1.0));
}

TroubleshootingView::TroubleshootingView(Services services, QWidget* parent)
    : QScrollArea(parent), services_(std::move(services)), self_(std::make_shared<TroubleshootingView*>(this)) {
  setObjectName("troubleshooting");
  // The page takes Space (record and stop) and the scrolling keys: Tab reaches it, and it shows the ring.
  setFocusPolicy(Qt::StrongFocus);
  platform::ui::showFocusRingOn(*this, 0);
  const QColor secondary = TamselTheme::text2().resolve(*this);

  QVBoxLayout* column = &settings_pages::developerPageColumn(*this, 640, 16);
  QWidget* content = column->parentWidget();

  auto* header = new QVBoxLayout;
  header->setSpacing(4);
  header->addWidget(text("Troubleshooting", 2.0, QFont::Bold, nullptr, content));
  auto* intro = text("Record audio and see what Tamsel actually hears — the IPA from the phonetic model and the words it "
                     "sounds closest to.",
                     1.0, QFont::Normal, &secondary, content);
  intro->setWordWrap(true);
  header->addWidget(intro);
  column->addLayout(header);

  auto* controls = new settings_pages::RoundedCard(16, content);
  controls->setObjectName("controls");
  controls->column().setSpacing(12);
  controls->column().addWidget(text("Read this aloud", 1.0, QFont::DemiBold, nullptr, controls));
  auto* carrier = new QLabel(controls);
  carrier->setObjectName("carrier");
  carrier->setTextFormat(Qt::RichText);
  // The blank in the amber that reads as text (accentInk): the bright orange stood 2.2:1 on the card.
  carrier->setText(QStringLiteral("“I'm going to say the word <span style=\"color:%1\">___</span>”")
                       .arg(views::Ov::accentInk().resolve(*carrier).name()));
  QFont big = carrier->font();
  big.setPointSizeF(19);
  big.setWeight(QFont::DemiBold);
  carrier->setFont(big);
  controls->column().addWidget(carrier);
  auto* hint = text("Say the carrier sentence, then your word. Tamsel's phonetic model has no language hint and flails "
                    "on a bare word — the sentence anchors it, and Tamsel strips the known carrier and scores just your word.",
                    0.85, QFont::Normal, &secondary, controls);
  hint->setWordWrap(true);
  controls->column().addWidget(hint);
  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(10);
  record_ = new QPushButton(controls);
  record_->setObjectName("record");
  record_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  platform::ui::showFocusRingAround(*record_, 6);  // its own fill would hide the style's
  connect(record_, &QPushButton::clicked, this, [this] { toggle(); });
  buttons->addWidget(record_, 1);
  clear_ = new QPushButton("Clear", controls);
  clear_->setObjectName("clear");
  connect(clear_, &QPushButton::clicked, this, [this] {
    results_.clear();
    showProbes();
    refresh();
  });
  buttons->addWidget(clear_);
  controls->column().addLayout(buttons);
  meter_ = new LevelMeter(services_.recorder, controls);
  controls->column().addWidget(meter_);
  busy_ = new QWidget(controls);
  busy_->setObjectName("analyzing");
  auto* busyRow = new QHBoxLayout(busy_);
  busyRow->setContentsMargins(0, 0, 0, 0);
  busyRow->setSpacing(6);
  auto* spinner = new QProgressBar(busy_);
  spinner->setRange(0, 0);
  spinner->setTextVisible(false);
  spinner->setFixedSize(40, 6);
  busyRow->addWidget(spinner);
  busyRow->addWidget(text("Listening with ZIPA…", 0.85, QFont::Normal, &secondary, busy_));
  busyRow->addStretch(1);
  controls->column().addWidget(busy_);
  column->addWidget(controls);

  probes_ = new QVBoxLayout;
  probes_->setSpacing(16);
  column->addLayout(probes_);
  column->addStretch(1);


  services_.recorder.setChanged([this] { refresh(); });
  refresh();
}

TroubleshootingView::~TroubleshootingView() {
  *self_ = nullptr;
  services_.recorder.setChanged(nullptr);
  // The capture ends with the page.
  if (services_.recorder.isRecording()) (void)services_.recorder.stop();
}

void TroubleshootingView::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Space && event->modifiers() == Qt::NoModifier) {
    if (record_->isEnabled()) toggle();
    return;
  }
  QScrollArea::keyPressEvent(event);
}

void TroubleshootingView::toggle() {
  if (analyzing_) return;
  auto& recorder = services_.recorder;
  if (!recorder.isRecording()) {
    recorder.start();
    refresh();
    return;
  }
  std::vector<float> samples = recorder.stop();
  refresh();
  if (samples.size() <= shortest) return;
  analyzing_ = true;
  refresh();
  auto body = [weak = std::weak_ptr(self_), main = services_.main, analyse = services_.analyse,
               transcribe = services_.transcribe, samples = std::move(samples)]() -> platform::async::Async<void> {
    // Both requests side by side, each on the main executor.
    auto analysing = platform::async::spawn(main, [analyse, samples]() -> platform::async::Async<std::optional<Analysis>> {
      if (!analyse) co_return std::nullopt;
      co_return co_await analyse(samples);
    });
    auto hearing = platform::async::spawn(main, [transcribe, samples]() -> platform::async::Async<std::optional<std::string>> {
      if (!transcribe) co_return std::nullopt;
      co_return co_await transcribe(samples);
    });
    const std::optional<Analysis> analysis = co_await analysing.value();
    const std::optional<std::string> heard = co_await hearing.value();
    auto self = weak.lock();
    if (!self || *self == nullptr) co_return;
    TroubleshootingView& page = **self;
    page.analyzing_ = false;
    page.results_.insert(page.results_.begin(), Probe{.id = platform::Uuid::random(),
                                                      .ipa = analysis ? analysis->ipa : std::string(),
                                                      .fullIpa = analysis ? analysis->fullIpa : std::string(),
                                                      .heard = heard.value_or("")});
    page.showProbes();
    page.refresh();
  };
  platform::async::spawn(services_.main, std::move(body));
}

void TroubleshootingView::refresh() {
  const bool recording = services_.recorder.isRecording();
  record_->setText(recording ? "Stop" : "Record");
  // Red with white while recording, amber before: the bright amber is a shape of 2.2:1 on the light
  // card, so the light palette takes the deep amber with white words, the dark one the bright amber
  // with its dark words (each 3:1 as a shape, 4.5:1 as words).
  // Read from the page: the button's own palette takes its style sheet's fill.
  const bool light = platform::ui::appearanceOf(*this) == platform::ui::Appearance::light;
  const QColor fill = (recording ? views::Ov::red() : views::Ov::accentDeep()).resolve(*this);
  const QColor ink = recording || light ? QColor(Qt::white) : views::Ov::onAccent().resolve(*this);
  record_->setIcon(QIcon(platform::ui::symbolPixmap(recording ? "stop.fill" : "mic.fill", 16, ink)));
  record_->setStyleSheet(QString("QPushButton { background: %1; color: %2; border-radius: 6px; padding: 6px; }"
                                 "QPushButton:disabled { background: rgba(%3,%4,%5,0.4); }")
                             .arg(fill.name(), ink.name())
                             .arg(fill.red())
                             .arg(fill.green())
                             .arg(fill.blue()));
  record_->setEnabled(!analyzing_);
  clear_->setVisible(!results_.empty());
  meter_->setVisible(recording);
  meter_->update();
  busy_->setVisible(analyzing_);
}

void TroubleshootingView::showProbes() {
  views::clearLayout(*probes_);
  for (const Probe& probe : results_) probes_->addWidget(probeCard(probe, probes_->parentWidget()));
}

}  // namespace tamsel::app::debug
