#include "player/chrome/player_cast_label.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>

#include "platform/ui/screen_points.h"
#include "platform/ui/symbols.h"
#include "player/brand/brand.h"
#include "player/brand/brand_font.h"

namespace tamsel::player::chrome {

PlayerAirPlayLabel::PlayerAirPlayLabel(bool preparing, bool iconOnly, QWidget* parent) : QWidget(parent) {
  setObjectName("airPlayLabel");
  setAttribute(Qt::WA_TransparentForMouseEvents);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(5);
  auto* box = new QWidget(this);
  box->setObjectName("airPlaySymbolBox");
  box->setFixedSize(16, 16);
  symbol_ = new QLabel(box);
  symbol_->setObjectName("airPlaySymbol");
  symbol_->setGeometry(0, 0, 16, 16);
  spinner_ = new QProgressBar(box);
  spinner_->setObjectName("airPlaySpinner");
  spinner_->setRange(0, 0);  // indeterminate
  spinner_->setTextVisible(false);
  spinner_->setGeometry(0, 5, 16, 6);
  row->addWidget(box, 0, Qt::AlignVCenter);
  word_ = new QLabel(tr("Cast"), this);
  word_->setObjectName("airPlayWord");
  QFont caption = word_->font();
  caption.setPointSizeF(platform::ui::qtPoints(10));
  caption.setWeight(QFont::DemiBold);
  word_->setFont(caption);
  QPalette ink = word_->palette();  // the symbol's colour: a button's own text colour is dark
  ink.setColor(QPalette::WindowText, brand::text());
  word_->setPalette(ink);
  row->addWidget(word_, 0, Qt::AlignVCenter);
  preparing_ = !preparing;
  setPreparing(preparing);
  setIconOnly(iconOnly);
}

void PlayerAirPlayLabel::setPreparing(bool preparing) {
  if (preparing == preparing_) return;
  preparing_ = preparing;
  // Invisible while preparing; the fixed box keeps its place.
  symbol_->setPixmap(preparing ? QPixmap() : platform::ui::symbolPixmap("airplay.video", 16, brand::text()));
  spinner_->setVisible(preparing);
}

void PlayerAirPlayLabel::setIconOnly(bool iconOnly) { word_->setVisible(!iconOnly); }

}  // namespace tamsel::player::chrome
