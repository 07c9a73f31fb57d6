#include "app/settings/views/machine_translation_notice.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include "app/views/kit/palette.h"
#include "app/views/kit/text_colour.h"
#include "platform/ui/symbols.h"

namespace tamsel::app {

URLOpener desktopURLOpener() {
  return [](const std::string& url) { QDesktopServices::openUrl(QUrl(QString::fromStdString(url))); };
}

MachineTranslationNotice::MachineTranslationNotice(const MachineTranslation& translation, std::string app,
                                                   URLOpener openURL, QWidget* parent)
    : QWidget(parent), translation_(translation) {
  setObjectName("machineTranslation.notice");
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(6);

  auto* label = new QWidget(this);
  auto* labelRow = new QHBoxLayout(label);
  labelRow->setContentsMargins(0, 0, 0, 0);
  labelRow->setSpacing(6);
  auto* icon = new QLabel(label);
  icon->setObjectName("machineTranslation.symbol");
  icon->setPixmap(platform::ui::symbolPixmap("character.bubble", 16, palette().color(QPalette::WindowText)));
  // Translator: notice shown when the app's language was translated by machine.
  auto* localised = new QLabel(QString::fromUtf8(text), label);
  localised->setObjectName("machineTranslation.text");
  localised->setWordWrap(true);
  labelRow->addWidget(icon, 0, Qt::AlignTop);
  labelRow->addWidget(localised, 1);
  column->addWidget(label);

  // The English sentence, never translated, for those who cannot read the translation.
  auto* english = new QLabel(QString::fromUtf8(text), this);
  english->setObjectName("machineTranslation.english");
  english->setWordWrap(true);
  QFont footnote = english->font();
  footnote.setPointSizeF(footnote.pointSizeF() * 0.85);
  english->setFont(footnote);
  // Quieter than the translation, but read: the secondary ink, not a field's placeholder colour.
  views::setTextColour(*english, views::Ov::secondary().resolve(*english));
  column->addWidget(english);

  // Translator: link that opens a mail for reporting a bad translation.
  auto* report = new QPushButton("Report a translation problem", this);
  report->setObjectName("machineTranslation.report");
  report->setFlat(true);
  report->setCursor(Qt::PointingHandCursor);
  report->setStyleSheet("QPushButton { color: palette(link); border: none; padding: 0; text-align: left; }");
  QObject::connect(report, &QPushButton::clicked, this,
                   [&translation, app = std::move(app), openURL = std::move(openURL)] {
                     if (openURL) openURL(translation.reportURL(app));
                   });
  column->addWidget(report, 0, Qt::AlignLeft);

  refresh();
}

void MachineTranslationNotice::refresh() { setVisible(translation_.isActive()); }

MachineTranslationBanner::MachineTranslationBanner(const MachineTranslation& translation, std::string app,
                                                   platform::UserDefaults& standard, URLOpener openURL, QWidget* parent)
    : QFrame(parent), translation_(translation), standard_(standard) {
  setObjectName("machineTranslation.banner");
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(12, 12, 12, 12);
  row->setSpacing(12);
  notice_ = new MachineTranslationNotice(translation, std::move(app), std::move(openURL), this);
  row->addWidget(notice_, 0, Qt::AlignTop);
  row->addStretch(1);
  auto* dismiss = new QPushButton(this);
  dismiss->setObjectName("machineTranslation.dismiss");
  dismiss->setFlat(true);
  dismiss->setIcon(platform::ui::symbolIcon("xmark"));
  // Translator: accessibility label of the button that hides the machine-translation banner.
  dismiss->setAccessibleName("Dismiss");
  dismiss->setToolTip("Dismiss");
  QObject::connect(dismiss, &QPushButton::clicked, this, [this] {
    (void)standard_.set(true, translation_.noticeSeenKey());
    dismissed_ = true;
    refresh();
  });
  row->addWidget(dismiss, 0, Qt::AlignTop);
  refresh();
}

// A thin, rounded panel: the text colour faintly over what lies beneath.
void MachineTranslationBanner::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QColor fill = palette().color(QPalette::WindowText);
  fill.setAlphaF(0.08);
  painter.setPen(Qt::NoPen);
  painter.setBrush(fill);
  painter.drawRoundedRect(rect(), 12, 12);
}

void MachineTranslationBanner::refresh() {
  notice_->refresh();
  setVisible(translation_.isActive() && !dismissed_ && !standard_.boolForKey(translation_.noticeSeenKey()));
}

}  // namespace tamsel::app
