#include "app/vocabulary/voice/views/rivod_arizo_panel.h"

#include <algorithm>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QVBoxLayout>

#include "app/views/kit/palette.h"
#include "platform/ui/every_workspace.h"
#include "platform/ui/symbols.h"
#include "platform/ui/wrapped_lines.h"

namespace tamsel::app::vocabulary {
namespace {

using views::TamselTheme;
using Phase = RivodArizoJob::Phase;

QString text(const char* english) { return QCoreApplication::translate("RivodArizoPanel", english); }

QFont sized(const QWidget& widget, double points, bool semibold) {
  QFont font = widget.font();
  font.setPointSizeF(points);
  if (semibold) font.setWeight(QFont::DemiBold);
  return font;
}

}  // namespace

RivodArizoPanelView::RivodArizoPanelView(RivodArizoJob& job, QWidget* parent) : QWidget(parent), job_(job) {
  setObjectName("voiceClones.panel");
  setAttribute(Qt::WA_TranslucentBackground);
  // Room for the longest title beside the count ("Stopping after this word", "12 of 40").
  setFixedWidth(width);
  auto* stack = new QVBoxLayout(this);
  stack->setContentsMargins(14, 14, 14, 14);
  stack->setSpacing(8);

  auto* header = new QHBoxLayout;
  header->setSpacing(8);
  symbol_ = new QLabel;
  symbol_->setPixmap(platform::ui::symbolPixmap("waveform", 16, TamselTheme::accent().resolve(*this)));
  title_ = new QLabel;
  title_->setObjectName("voiceClones.title");
  title_->setFont(sized(*this, 12, true));
  count_ = new QLabel;
  count_->setObjectName("voiceClones.count");
  count_->setFont(sized(*this, 10, false));  // the system font's digits are tabular: the count does not jitter
  header->addWidget(symbol_, 0, Qt::AlignVCenter);
  header->addWidget(title_, 0, Qt::AlignVCenter);
  header->addStretch(1);
  header->addWidget(count_, 0, Qt::AlignVCenter);
  stack->addLayout(header);

  bar_ = new QProgressBar;
  bar_->setObjectName("voiceClones.progress");
  bar_->setTextVisible(false);
  bar_->setFixedHeight(6);
  stack->addWidget(bar_);

  // Its own line over the buttons, wrapping a long word rather than cutting it.
  status_ = new QLabel;
  status_->setObjectName("voiceClones.status");
  status_->setFont(sized(*this, 10, false));
  platform::ui::keepLinesTall(*status_);
  stack->addWidget(status_);

  auto* row = new QHBoxLayout;
  row->setSpacing(8);
  pause_ = new QPushButton;
  pause_->setObjectName("voiceClones.pause");
  stop_ = new QPushButton(text("Stop"));
  stop_->setObjectName("voiceClones.stop");
  for (QPushButton* button : {pause_, stop_}) {
    button->setFont(sized(*this, 10, false));
    button->setFocusPolicy(Qt::NoFocus);
  }
  row->addStretch(1);
  row->addWidget(pause_, 0, Qt::AlignVCenter);
  row->addWidget(stop_, 0, Qt::AlignVCenter);
  stack->addLayout(row);

  QObject::connect(pause_, &QPushButton::clicked, [this] {
    if (job_.phase() == Phase::paused)
      job_.resume();
    else
      job_.pause();
  });
  QObject::connect(stop_, &QPushButton::clicked, [this] { job_.stop(); });
  listener_ = job_.addListener([this] { refresh(); });
  refresh();
}

RivodArizoPanelView::~RivodArizoPanelView() { job_.removeListener(listener_); }

void RivodArizoPanelView::refresh() {
  const Phase phase = job_.phase();
  title_->setText(phase == Phase::stopping ? text("Stopping after this word")
                  : phase == Phase::paused ? text("Voice clones paused")
                                           : text("Making voice clones"));
  count_->setText(text("%1 of %2").arg(job_.done()).arg(job_.total()));
  // QProgressBar counts in int; a run never nears that many words.
  bar_->setRange(0, static_cast<int>(std::max<std::int64_t>(job_.total(), 1)));
  bar_->setValue(static_cast<int>(std::min(job_.done(), std::max<std::int64_t>(job_.total(), 1))));
  status_->setText(job_.current() ? text("Last: %1").arg(QString::fromStdString(*job_.current()))
                                  : text("Loading the speech model…"));
  pause_->setText(phase == Phase::paused ? text("Resume") : text("Pause"));
  pause_->setEnabled(phase == Phase::running || phase == Phase::paused);
  stop_->setEnabled(phase != Phase::stopping);

  QPalette palette = this->palette();
  palette.setColor(QPalette::Highlight, TamselTheme::accent().resolve(*this));
  bar_->setPalette(palette);
  QPalette secondary = count_->palette();
  secondary.setColor(QPalette::WindowText, TamselTheme::text2().resolve(*this));
  count_->setPalette(secondary);
  status_->setPalette(secondary);
}

void RivodArizoPanelView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath card;
  card.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
  // The translucent material: the window colour, mostly opaque.
  QColor material = palette().color(QPalette::Window);
  material.setAlphaF(0.92f);
  painter.fillPath(card, material);
  painter.setPen(QPen(QColor(255, 255, 255, 20), 1));  // white at 8 %
  painter.drawPath(card);
}

void RivodArizoPanelView::mousePressEvent(QMouseEvent* event) {
  dragOffset_ = event->globalPosition().toPoint() - window()->frameGeometry().topLeft();
}

void RivodArizoPanelView::mouseMoveEvent(QMouseEvent* event) {
  if (event->buttons() & Qt::LeftButton) window()->move(event->globalPosition().toPoint() - dragOffset_);
}

void RivodArizoPanel::show() {
  if (!window_) {
    window_ = std::make_unique<platform::ui::FloatingPanel>(platform::ui::FloatingPanel::Kind::caretSide);
    window_->setObjectName("voiceClones.window");
    auto* layout = new QVBoxLayout(window_.get());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new RivodArizoPanelView(job_));
    window_->adjustSize();
  }
  const QScreen* screen = QGuiApplication::primaryScreen();
  if (!screen && !QGuiApplication::screens().isEmpty()) screen = QGuiApplication::screens().front();
  if (screen) {
    const QRect area = screen->availableGeometry();
    window_->move(area.right() + 1 - window_->width() - cornerInset,
                  area.bottom() + 1 - window_->height() - cornerInset);
  }
  window_->present();
  platform::ui::showOnEveryWorkspace(*window_);  // asked at every show: a hide may have lost it
}

void RivodArizoPanel::hide() {
  if (window_) window_->hide();
}

}  // namespace tamsel::app::vocabulary
