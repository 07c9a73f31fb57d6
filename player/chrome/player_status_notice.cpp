#include "player/chrome/player_status_notice.h"

#include <algorithm>

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

#include "platform/ui/screen_points.h"
#include "player/brand/brand.h"
#include "player/brand/brand_font.h"

namespace tamsel::player::chrome {

namespace {

// The notice's message: wrapped, at most two lines. A text that needs more is elided at the end of
// its second line for the width it is given, the whole text in its tooltip (a cap on the height
// alone cut the second line through).
class TwoLineLabel final : public QLabel {
 public:
  explicit TwoLineLabel(QString text) : whole_(std::move(text)) {
    setWordWrap(true);
    setText(whole_);
  }
  // A short text asks for one line (a wrapped label's own hint wraps it at about half its length);
  // the notice's width cap then wraps a long one.
  QSize sizeHint() const override {
    const int oneLine = fontMetrics().horizontalAdvance(whole_) + 2;
    const int width = std::min(oneLine, PlayerStatusNotice::maxWidth);
    return {width, std::min(twoLines(), heightForWidth(width))};
  }
  // The height two wrapped lines take, as the label measures its text.
  int twoLines() const {
    return fontMetrics().boundingRect(QRect(0, 0, 10000, 10000), Qt::AlignLeft | Qt::TextWordWrap, "X\nX").height();
  }

 protected:
  void changeEvent(QEvent* event) override {
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange) setMaximumHeight(twoLines());
  }
  void resizeEvent(QResizeEvent* event) override {
    QLabel::resizeEvent(event);
    fit();
  }

 private:
  // Within two lines and the width (a word longer than the line runs past its edge).
  bool fits(const QString& text, int cap) const {
    const int room = std::max(width(), 1);
    const QRect needed = fontMetrics().boundingRect(QRect(0, 0, room, 100000), Qt::AlignLeft | Qt::TextWordWrap, text);
    return needed.height() <= cap && needed.width() <= room;
  }
  void fit() {
    const int cap = twoLines();
    QString shown = whole_;
    if (!fits(whole_, cap)) {
      // The longest start that still fits with the ellipsis after it.
      qsizetype fitting = 0, over = whole_.size();
      while (over - fitting > 1) {
        const qsizetype middle = (fitting + over) / 2;
        (fits(whole_.left(middle).trimmed() + QChar(0x2026), cap) ? fitting : over) = middle;
      }
      shown = whole_.left(fitting).trimmed() + QChar(0x2026);
    }
    setToolTip(shown == whole_ ? QString() : whole_);
    if (text() != shown) setText(shown);
    // As tall as its lines at this width: a layout that gives the label its one-line hint cuts the second.
    setMinimumHeight(std::min(cap, heightForWidth(width())));
  }

  QString whole_;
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
  auto* message = new TwoLineLabel(QString::fromStdString(text));
  message_ = message;
  message_->setObjectName("statusNoticeText");
  message_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  QFont caption = message_->font();  // the body size: read over moving video
  caption.setPointSizeF(platform::ui::qtPoints(13));
  message_->setFont(caption);
  message_->setMaximumHeight(message->twoLines());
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
