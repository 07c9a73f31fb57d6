#include "player/chrome/player_status_notice.h"

#include <algorithm>

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

#include "platform/ui/screen_points.h"
#include "player/brand/brand.h"
#include "player/brand/brand_font.h"

namespace tamsel::player::chrome {

namespace {

// The notice's message, wrapped onto as many lines as the width it is given needs: a notice says
// why captions or casting changed, and cut at two lines it lost its end at narrow widths ("… Video
// will continue without").
class WrappedLabel final : public QLabel {
 public:
  explicit WrappedLabel(QString text) : QLabel(std::move(text)) { setWordWrap(true); }
  // A short text asks for one line (a wrapped label's own hint wraps it at about half its length);
  // the notice's width cap then wraps a long one.
  QSize sizeHint() const override {
    const int oneLine = fontMetrics().horizontalAdvance(text()) + 2;
    const int width = std::min(oneLine, PlayerStatusNotice::maxWidth);
    return {width, heightForWidth(width)};
  }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QLabel::resizeEvent(event);
    // As tall as its lines at this width: a layout that gives the label its one-line hint cuts the rest.
    setMinimumHeight(heightForWidth(width()));
  }
};

}  // namespace

PlayerStatusNotice::PlayerStatusNotice(std::string text, std::optional<std::string> actionTitle,
                                       std::function<void()> action, QWidget* parent)
    : TransportSurface(12, parent) {
  setObjectName("statusNotice");
  setMaximumWidth(maxWidth);
  setAccessibleName(QString::fromStdString(text));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(12, 8, 12, 8);
  row->setSpacing(8);
  message_ = new WrappedLabel(QString::fromStdString(text));
  message_->setObjectName("statusNoticeText");
  message_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  QFont caption = message_->font();  // the body size: read over moving video
  caption.setPointSizeF(platform::ui::qtPoints(13));
  message_->setFont(caption);
  QPalette palette = message_->palette();
  palette.setColor(QPalette::WindowText, brand::text());
  message_->setPalette(palette);
  QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);  // a new policy would drop the flag word wrap set
  message_->setSizePolicy(policy);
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
}

}  // namespace tamsel::player::chrome
