#include "app/main_window/notice_content.h"

#include <algorithm>

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/reports/recording_health.h"
#include "app/views/kit/tamsel_font.h"
#include "app/views/kit/menu_bar_mark.h"
#include "app/views/kit/palette.h"
#include "app/views/kit/qt_text.h"
#include "platform/ui/symbols.h"
#include "platform/ui/wrapped_lines.h"

namespace tamsel::app::main_window {

using views::TamselFont;
using views::Ov;
using views::TamselTheme;

namespace {

using views::qt;

QColor withAlpha(QColor colour, double alpha) {
  colour.setAlphaF(static_cast<float>(alpha));
  return colour;
}

// The round mark: "!" on red for a problem, the menu-bar mark on a faint cream disc for news.
class NoticeMark : public QWidget {
 public:
  NoticeMark(NoticeContent::Mark mark, bool canary, QWidget* parent) : QWidget(parent), mark_(mark), canary_(canary) {
    setObjectName(mark == NoticeContent::Mark::problem ? "noticeMark.problem" : "noticeMark.news");
    setFixedSize(28, 28);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const auto appearance = platform::ui::appearanceOf(*this);
    const QColor cream = Ov::noticeText().resolve(appearance);
    if (mark_ == NoticeContent::Mark::problem) {
      painter.setBrush(Ov::red().resolve(appearance));
      painter.setPen(Qt::NoPen);
      painter.drawEllipse(rect());
      painter.setPen(Qt::white);
      painter.setFont(TamselFont::ctFont(18, 700));
      painter.drawText(rect(), Qt::AlignCenter, "!");
      return;
    }
    painter.setBrush(withAlpha(cream, 0.18));
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(rect());
    // The template mark fitted to 17 × 16 by its aspect ratio, tinted cream.
    const auto image = tintedMark(canary_, {17, 16}, cream, devicePixelRatioF());
    if (!image) return;
    const QSizeF fitted = image->deviceIndependentSize();
    painter.drawImage(QRectF(QPointF(14 - fitted.width() / 2, 14 - fitted.height() / 2), fitted), *image);
  }

 private:
  NoticeContent::Mark mark_;
  bool canary_;
};

// A capsule track of cream at 0.18 and a cream fill from the leading edge.
class ProgressCapsule : public QWidget {
 public:
  ProgressCapsule(double fraction, QWidget* parent) : QWidget(parent), fraction_(fraction) {
    setObjectName("noticeProgress");
    setFixedHeight(4);
    setMaximumWidth(280);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor cream = Ov::noticeText().resolve(*this);
    painter.setPen(Qt::NoPen);
    painter.setBrush(withAlpha(cream, 0.18));
    painter.drawRoundedRect(QRectF(rect()), 2, 2);
    painter.setBrush(cream);
    if (fraction_ > 0) painter.drawRoundedRect(QRectF(0, 0, width() * fraction_, height()), 2, 2);
  }

 private:
  double fraction_;
};

}  // namespace

std::optional<QImage> tintedMark(bool canary, QSizeF box, const QColor& colour, double devicePixelRatio) {
  const QSizeF fitted = QSizeF(views::MenuBarMark::naturalSize).scaled(box, Qt::KeepAspectRatio);
  auto image = views::MenuBarMark::image(views::MenuBarMark::nameFor(canary),
                                         fitted.height() / views::MenuBarMark::naturalSize.height(), devicePixelRatio);
  if (!image) return std::nullopt;
  QPainter tint(&*image);
  tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
  tint.fillRect(image->rect(), colour);
  tint.end();
  return image;
}

NoticeContent::NoticeContent(Config config, QWidget* parent) : QWidget(parent), config_(std::move(config)) {
  setObjectName("noticeContent");
  const QColor cream = Ov::noticeText().resolve(*this);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(14);
  row->addWidget(new NoticeMark(config_.mark, config_.canary, this), 0, Qt::AlignVCenter);

  auto* texts = new QVBoxLayout;
  texts->setSpacing(0);
  auto* title = new QLabel(qt(config_.title), this);
  title->setObjectName("noticeTitle");
  title->setFont(TamselFont::ctFont(15, 600));
  // Both lines wrap in a narrow window rather than lose their ends.
  title->setWordWrap(true);
  platform::ui::keepLinesTall(*title);
  QPalette palette = title->palette();
  palette.setColor(QPalette::WindowText, cream);
  title->setPalette(palette);
  texts->addWidget(title);
  if (config_.detail) {
    auto* detail = new QLabel(qt(*config_.detail), this);
    detail->setObjectName("noticeDetail");
    detail->setFont(TamselFont::ctFont(13, 400));
    detail->setWordWrap(true);
    platform::ui::keepLinesTall(*detail);
    QPalette faint = detail->palette();
    // Fainter than the title, yet 4.5:1 on the amber bar of the dark palette.
    faint.setColor(QPalette::WindowText, withAlpha(cream, 0.78));
    detail->setPalette(faint);
    texts->addWidget(detail);
  }
  if (const auto fraction = shownProgress()) {
    texts->addSpacing(6);
    texts->addWidget(new ProgressCapsule(*fraction, this));
  }
  row->addLayout(texts, 1);

  if (config_.action) {
    auto* button = new QPushButton(qt(*config_.action), this);
    button->setObjectName("noticeAction");
    button->setFlat(true);
    button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    QFont font = button->font();
    font.setPixelSize(13);
    font.setWeight(QFont::DemiBold);
    button->setFont(font);
    const QColor ink = Ov::noticeBar().resolve(*this);
    button->setStyleSheet(QStringLiteral("QPushButton { color: %1; background: %2; border: none; border-radius: 7px; padding: 5px 12px; }")
                              .arg(ink.name(QColor::HexArgb), cream.name(QColor::HexArgb)));
    connect(button, &QPushButton::clicked, this, [this] {
      if (config_.perform) config_.perform();
    });
    row->addWidget(button, 0, Qt::AlignVCenter);
  }
}

std::optional<double> NoticeContent::shownProgress() const {
  if (!config_.progress) return std::nullopt;
  return std::clamp(*config_.progress, 0.0, 1.0);
}

RecordingStoppedNotice::RecordingStoppedNotice(const reports::RecordingHealth& health, QWidget* parent)
    : QWidget(parent), health_(health) {
  setObjectName("recordingStoppedNotice");
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(22, 8, 22, 0);
  row->setSpacing(6);
  auto* icon = new QLabel(this);
  icon->setPixmap(platform::ui::symbolPixmap("exclamationmark.triangle.fill", 12, Ov::red().resolve(*this), devicePixelRatioF()));
  row->addWidget(icon, 0, Qt::AlignTop);
  label_ = new QLabel(this);
  label_->setObjectName("recordingStoppedText");
  label_->setWordWrap(true);
  QFont font = label_->font();
  font.setPixelSize(12);
  label_->setFont(font);
  QPalette palette = label_->palette();
  palette.setColor(QPalette::WindowText, views::TamselTheme::danger().resolve(*this));
  label_->setPalette(palette);
  // At most two lines.
  label_->setMaximumHeight(QFontMetrics(font).lineSpacing() * 2);
  row->addWidget(label_, 1);
  refresh();
}

void RecordingStoppedNotice::refresh() {
  const auto& problem = health_.problem();
  label_->setText(problem ? QStringLiteral("Dictation recording stopped: %1").arg(qt(*problem)) : QString());
  setVisible(problem.has_value());
}

QString RecordingStoppedNotice::text() const { return label_->text(); }

}  // namespace tamsel::app::main_window
