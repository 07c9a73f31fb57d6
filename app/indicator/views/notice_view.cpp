#include "app/indicator/views/notice_view.h"

#include <algorithm>

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/views/kit/rounded_fill.h"
#include "app/views/kit/palette.h"

namespace tamsel::app::indicator {

NoticeView::NoticeView(const std::string& text, const std::vector<NoticeAction>& actions, QWidget* parent, bool rounded)
    : QWidget(parent), rounded_(rounded) {
  setObjectName("noticeView");
  setAttribute(Qt::WA_TranslucentBackground);
  auto* stack = new QVBoxLayout(this);
  stack->setContentsMargins(10, 7, 10, 7);
  stack->setSpacing(7);
  auto* label = new QLabel(QString::fromStdString(text));
  label->setObjectName("noticeText");
  QFont font = label->font();
  font.setPixelSize(12);
  font.setWeight(QFont::Medium);
  label->setFont(font);
  label->setWordWrap(true);
  label->setMaximumWidth(280);
  // A wrapped label proposes a narrow width of its own: a text that fits one line of the 280 keeps it.
  label->setMinimumWidth(std::min(280, QFontMetrics(font).horizontalAdvance(label->text()) + 1));
  label->setAlignment(Qt::AlignLeading | Qt::AlignTop);
  stack->addWidget(label);
  if (actions.empty()) return;
  auto* row = new QHBoxLayout;
  row->setSpacing(6);
  for (std::size_t i = 0; i < actions.size(); ++i) {
    auto* button = new QPushButton(QString::fromStdString(actions[i].label));
    button->setObjectName("noticeButton" + QString::number(i));
    button->setFocusPolicy(Qt::NoFocus);
    if (i == 0) {
      // The dark palette's tint is the bright amber, which takes the dark text that amber fills carry.
      const QColor tint = views::TamselTheme::accentDeep().resolve(*this);
      const QColor text = platform::ui::appearanceOf(*this) == platform::ui::Appearance::dark ? views::Ov::onAccent().resolve(*this)
                                                                                           : QColor(Qt::white);
      button->setStyleSheet(QString("QPushButton { background: %1; color: %2; border-radius: 5px; padding: 2px 8px; }")
                                .arg(tint.name(), text.name()));
    }
    QObject::connect(button, &QPushButton::clicked, button, [perform = actions[i].perform] {
      if (perform) perform();
    });
    row->addWidget(button);
  }
  row->addStretch();
  stack->addLayout(row);
}

void NoticeView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  QColor material = palette().color(QPalette::Window);
  if (!rounded_) {
    painter.fillRect(rect(), material);
    return;
  }
  material.setAlphaF(0.94);
  views::fillRounded(painter, QRectF(rect()), 9, material);
}

void renderNoticePreview(const std::string& text, const std::vector<std::string>& buttons, const std::string& path) {
  std::vector<NoticeAction> actions;
  for (const auto& title : buttons) actions.push_back({title, [] {}});
  QWidget host;
  host.setAutoFillBackground(true);
  auto* layout = new QVBoxLayout(&host);
  layout->setContentsMargins(12, 12, 12, 12);
  layout->addWidget(new NoticeView(text, actions));
  host.resize(host.sizeHint());
  host.move(-30000, -30000);
  const QPixmap image = host.grab();
  if (image.isNull()) return;
  image.save(QString::fromStdString(path), "PNG");
}

}  // namespace tamsel::app::indicator
