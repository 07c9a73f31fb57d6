#include "player/browse/poster_cell.h"

#include <QVBoxLayout>

#include "player/brand/brand.h"
#include "player/browse/view_helpers.h"

namespace tamsel::player::browse {

std::optional<std::string> posterURL(const BrowseEnvironment& env, const JellyfinItem& item) {
  if (!env.jellyfin) return std::nullopt;
  return env.jellyfin->imageURL(item, JellyfinSessionCalls::ImageKind::primary, 400);
}

PosterCell::PosterCell(const BrowseEnvironment& env, JellyfinItem item, QWidget* parent)
    : ClickArea([this, &env] {
        if (env.open) env.open(item_);
      }, parent),
      item_(std::move(item)) {
  setObjectName("posterCell");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(spacing);
  artwork_ = new Artwork(env, posterURL(env, item_), 2.0 / 3.0);
  artwork_->setPlaceholderTitle(QString::fromStdString(item_.name.value_or("")));
  badge_ = new PlayedBadge(item_);
  artwork_->setCornerOverlay(badge_);
  layout->addWidget(artwork_);
  name_ = new QLabel(QString::fromStdString(item_.name.value_or("")));
  name_->setObjectName("name");
  name_->setFont(styleFont(TextStyle::callout));
  setTextColour(*name_, brand::text());
  name_->setTextFormat(Qt::PlainText);
  name_->setMinimumWidth(1);  // one line, cut by the cell's width
  layout->addWidget(name_);
  if (item_.productionYear) {
    year_ = new QLabel(QString::number(*item_.productionYear));  // plain digits, no grouping
    year_->setObjectName("year");
    year_->setFont(styleFont(TextStyle::caption));
    setTextColour(*year_, brand::textSecondary());
    layout->addWidget(year_);
  }
  layout->addStretch();
}

int PosterCell::heightAt(int width) const {
  int height = artwork_->heightForWidth(width) + spacing + name_->sizeHint().height();
  if (year_) height += spacing + year_->sizeHint().height();
  return height;
}

void PosterCell::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  name_->setText(name_->fontMetrics().elidedText(QString::fromStdString(item_.name.value_or("")), Qt::ElideRight,
                                                 std::max(1, width())));
}

}  // namespace tamsel::player::browse
