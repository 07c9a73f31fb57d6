#include "player/chrome/player_status_notice.h"

#include <algorithm>

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

#include "player/brand/brand.h"
#include "player/brand/brand_font.h"

namespace tamsel::player::chrome {

PlayerStatusNotice::PlayerStatusNotice(std::string text, std::optional<std::string> actionTitle,
                                       std::function<void()> action, QWidget* parent)
    : TransportSurface(12, parent) {
  setObjectName("statusNotice");
  setMaximumWidth(maxWidth);
  setAccessibleName(QString::fromStdString(text));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(12, 8, 12, 8);
  row->setSpacing(8);
  message_ = new QLabel(QString::fromStdString(text));
  message_->setObjectName("statusNoticeText");
  message_->setWordWrap(true);
  message_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  QFont caption = message_->font();  // the system caption size
  caption.setPointSizeF(brand::BrandFont::qtPoints(10));
  message_->setFont(caption);
  // At most two lines: the label's height is capped, so a longer text is cut after the second.
  message_->setMaximumHeight(QFontMetrics(caption).lineSpacing() * 2);
  QPalette palette = message_->palette();
  palette.setColor(QPalette::WindowText, brand::textSecondary());
  message_->setPalette(palette);
  message_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  row->addWidget(message_, 1);
  if (actionTitle) {
    button_ = new QPushButton(QString::fromStdString(*actionTitle));
    button_->setObjectName("statusNoticeButton");
    QFont bold = caption;
    bold.setWeight(QFont::DemiBold);
    button_->setFont(bold);
    button_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    QObject::connect(button_, &QPushButton::clicked, button_, [action = std::move(action)] {
      if (action) action();
    });
    row->addWidget(button_, 0);
  }
  // A word-wrapped label's own size hint wraps even a short text; a notice that fits on one line
  // keeps it on one (a longer one takes the widest the notice allows, then wraps).
  const QMargins margins = row->contentsMargins();
  const int room = maxWidth - margins.left() - margins.right() - (button_ ? row->spacing() + button_->sizeHint().width() : 0);
  message_->setMinimumWidth(std::min(QFontMetrics(caption).horizontalAdvance(message_->text()) + 1, room));
}

}  // namespace tamsel::player::chrome
