#include "app/vocabulary/views/keyed_label.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

#include "app/views/kit/tamsel_font.h"

namespace tamsel::app::vocabulary {

namespace {
QFont capFont() { return views::TamselFont::ctFont(10, 500); }
}  // namespace

KeyCap::KeyCap(QString key, QWidget* parent) : QWidget(parent), key_(std::move(key)) {
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  setAccessibleName(key_);
}

QSize KeyCap::sizeHint() const {
  const QFontMetricsF metrics(capFont());
  return {std::max(16, static_cast<int>(std::ceil(metrics.horizontalAdvance(key_) + 8))),
          std::max(15, static_cast<int>(std::ceil(metrics.height())))};
}

void KeyCap::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QColor ink = palette().color(QPalette::WindowText);
  QColor fill = ink, border = ink;
  fill.setAlphaF(0.06f);
  border.setAlphaF(0.18f);
  const QRectF cap = QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25);
  painter.setPen(QPen(border, 0.5));
  painter.setBrush(fill);
  painter.drawRoundedRect(cap, 3.5, 3.5);
  QColor text = ink;
  text.setAlphaF(0.6f);  // the secondary foreground
  painter.setPen(text);
  painter.setFont(capFont());
  painter.drawText(rect(), Qt::AlignCenter, key_);
}

QString KeyedLabel::glyph(const std::string& systemImage) {
  if (systemImage == "stop.fill") return QStringLiteral("■");
  if (systemImage == "record.circle") return QStringLiteral("◉");
  if (systemImage == "record.circle.fill") return QStringLiteral("●");
  return {};
}

QPushButton* keyedButton(const KeyedLabel& label, const char* name, QWidget* parent) {
  auto* button = new QPushButton(parent);
  button->setObjectName(name);
  button->setAutoDefault(false);
  button->setFocusPolicy(Qt::TabFocus);
  button->setAccessibleName(label.title);
  auto* row = new QHBoxLayout(button);
  row->setContentsMargins(10, 2, 10, 2);
  row->setSpacing(6);
  row->addStretch();
  if (label.systemImage) {
    auto* symbol = new QLabel(KeyedLabel::glyph(*label.systemImage), button);
    symbol->setObjectName("symbol");
    row->addWidget(symbol);
  }
  auto* title = new QLabel(label.title, button);
  title->setObjectName("title");
  row->addWidget(title);
  if (label.key) row->addWidget(new KeyCap(*label.key, button));
  row->addStretch();
  button->setMinimumSize(row->sizeHint().width(), std::max(26, row->sizeHint().height()));
  return button;
}

}  // namespace tamsel::app::vocabulary
