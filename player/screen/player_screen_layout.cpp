// The player screen's layout: where each layer goes at the screen's size, the order they lie in,
// and the captions' lift clear of the transport.
#include "player/screen/player_screen.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>

#include <QLabel>
#include <QStyle>
#include <QVBoxLayout>

#include "platform/ui/window_helpers.h"
#include "player/browse/up_next_layer.h"
#include "player/captions/views/caption_overlay.h"
#include "player/chrome/glide.h"
#include "player/chrome/player_status_notice.h"
#include "player/chrome/video_view.h"
#include "player/screen/cast_controls.h"
#include "player/screen/feedback.h"
#include "player/screen/playhead.h"
#include "player/screen/screen_layers.h"
#include "player/screen/transport_bar.h"
#include "player/screen/volume_pill.h"
#include "player/stats/views/stats_overlay_host.h"

namespace tamsel::player::screen {

void PlayerScreen::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  place();
  airPlay_->relayout();
}

void PlayerScreen::place() {
  const QRect all = rect();
  const bool small = compact();
  video_->setGeometry(all);
  scrim_->setGeometry(all);
  if (captions_) captions_->setGeometry(all);
  upNext_->setGeometry(all);
  // The chips row's last frame counts until the compact state changes.
  if (small != wasCompact_) chipFrame_ = {};
  wasCompact_ = small;
  // The message column takes the width inside the side padding, so a long failure wraps there.
  const int messageWidth = std::max(0, all.width() - 2 * (small ? 10 : 32));
  const int messageHeight = std::min(all.height(), message_->layout()->totalHeightForWidth(messageWidth));
  message_->setGeometry(QStyle::alignedRect(layoutDirection(), Qt::AlignCenter, QSize(messageWidth, messageHeight), all));
  buffering_->setGeometry(QStyle::alignedRect(layoutDirection(), Qt::AlignCenter, QSize(76, 76), all));
  fillLabel_->adjustSize();
  fillLabel_->setGeometry(QStyle::alignedRect(layoutDirection(), Qt::AlignCenter, fillLabel_->sizeHint(), all));
  rampPill_->adjustSize();
  rampPill_->move((width() - rampPill_->width()) / 2, 60);
  // Notices: 10 / 32 points at the sides and 48 / 60 from the top.
  const int side = small ? 10 : 32, top = small ? 48 : 60;
  const int noticeWidth = std::max(0, width() - 2 * side);
  const int noticeHeight =
      notice_ ? std::max(notice_->sizeHint().height(),
                         notice_->heightForWidth(std::min(noticeWidth, chrome::PlayerStatusNotice::maxWidth)))
              : 0;
  notices_->setGeometry(side, top, noticeWidth, noticeHeight);
  playhead_->setCompact(small);
  bar_->setCompact(small);
  row_->setCompact(small);
  row_->setGeometry(0, 0, width(), height());
  if (backButtons_) {
    backButtons_->setCompact(small);
    backButtons_->move(small ? 10 : 32, small ? 10 : 32);
  }
  const int column = small ? 10 : 32, bottom = small ? 4 : 34;
  // The column: the chips row (large screens) over the bar, 12 points apart.
  static_cast<QVBoxLayout*>(transport_->layout())->setSpacing(small ? 0 : 12);
  const bool chipsShown = !small && model_->engine() && chips_->hasPresets();
  chips_->setVisible(chipsShown);
  const int columnHeight = 64 + (chipsShown ? chips_->height() + 12 : 0);
  transport_->setGeometry(column, height() - bottom - columnHeight, std::max(0, width() - 2 * column), columnHeight);
  if (chipsShown) {
    transport_->layout()->activate();
    const QPoint at = chips_->mapTo(this, QPoint(0, 0));
    chipFrame_ = {double(at.x()), double(at.y()), double(chips_->width()), double(chips_->height())};
  }
  // The full statistics panel ends above the chips and the bar, whose "More…" lies under its column;
  // the up-next card stands above them too, or the chips lay over its "Play now".
  if (statsHost_) statsHost_->setBottomReserve(height() - transport_->y() + 12);
  upNext_->setBottomReserve(height() - transport_->y() + 12);
  toggleFeedback_->move((width() - toggleFeedback_->width()) / 2, (height() - toggleFeedback_->height()) / 2);
  if (audioQuestion_) {
    audioQuestion_->adjustSize();
    audioQuestion_->move((width() - audioQuestion_->width()) / 2, 14);
  }
  volume_->adjustSize();
  // The statistics panel takes the top-trailing corner: the pill stands beside it, as the seek note
  // does, not over its header.
  volume_->move(width() - (statisticsShown() ? 436 : side) - volume_->width(), small ? 10 : 32);
  seekNoteView_->adjustSize();
  seekNoteView_->move(width() - (statisticsShown() ? 436 : 28) - seekNoteView_->width(), 72);
  // The scrim's bands reach a little past the controls at the top and bottom, so their shadows lie
  // on the darkened picture too.
  int topBand = volume_->geometry().bottom() + 1;
  if (backButtons_) topBand = std::max(topBand, backButtons_->geometry().bottom() + 1);
  scrim_->setBands(topBand + 8, transport_->y() - 8);
  if (panel_) panel_->setGeometry(all);
  if (grid_) grid_->setGeometry(all);
  stackLayers();
  orderTabs();
  updateCaptionLift();
}

void PlayerScreen::orderTabs() {
  // As the screen reads: the top row (the back buttons, then the volume at the trailing edge), the
  // centre's play and pause, the chips, then the bar, each leading to trailing edge. Qt's chain runs
  // as the widgets were made, which put the bar first and the centre last; the row and the bar's
  // buttons are made again as the screen's size class changes, so each layout pass orders them.
  std::vector<QWidget*> stops;
  for (QWidget* layer : std::initializer_list<QWidget*>{backButtons_, volume_, row_, chips_, bar_}) {
    if (layer == nullptr) continue;
    std::vector<QWidget*> found;
    for (QWidget* widget : layer->findChildren<QWidget*>())
      if ((widget->focusPolicy() & Qt::TabFocus) != 0 && widget->focusProxy() == nullptr && widget->window() == window())
        found.push_back(widget);
    std::ranges::stable_sort(found, {}, [this](QWidget* widget) { return widget->mapTo(this, QPoint(0, 0)).x(); });
    stops.insert(stops.end(), found.begin(), found.end());
  }
  for (std::size_t i = 1; i < stops.size(); ++i) QWidget::setTabOrder(stops[i - 1], stops[i]);
}

void PlayerScreen::stackLayers() {
  // The one place that orders the screen's layers, bottom to top; every layout pass ends here, so a
  // state change that lays the screen out again cannot bury a layer under another.
  const std::initializer_list<QWidget*> order{
      video_, captions_, upNext_, message_,
      row_,  // the centre row spans the screen: everything it must not cover lies above it
      buffering_, fillLabel_, rampPill_, notices_, scrim_, transport_, volume_, seekNoteView_, toggleFeedback_,
      backButtons_, audioQuestion_,  // above the centre row: under it they took no clicks
      statsHost_ ? statsHost_->panel() : nullptr, grid_};
  QWidget* top = nullptr;
  for (QWidget* layer : order)
    if (layer != nullptr) (top = layer)->raise();
  // The modal layers (the audio and subtitles panel, the sheets and the alert) lie over all of it, in
  // the order they came: under the transport, its bar was drawn across them and took their clicks.
  if (top != nullptr) platform::ui::raiseUnderModalLayers(*top);
}

void PlayerScreen::updateCaptionLift() {
  // Laid out as the overlay lays it out (the house style, default metrics) in the picture's area.
  const QRect picture = video_->geometry();
  double lift = 0;
  if (!picture.isEmpty()) {
    const QSize shown = video_->picture().size();
    const std::optional<PictureSize> display =
        shown.isEmpty() ? std::nullopt : std::optional(PictureSize{double(shown.width()), double(shown.height())});
    const auto layout = captions_views::CueOverlay::layout(QSizeF(picture.size()), display, CaptionStyle::tamsel(),
                                                          captions_views::CaptionMetrics::standard());
    const auto frameOf = [this](QWidget* widget) {
      const QPoint at = widget->mapTo(this, QPoint(0, 0));
      return ScreenRect{double(at.x()), double(at.y()), double(widget->width()), double(widget->height())};
    };
    const double left = picture.x() + layout.block.x;
    lift = screen::captionLift(picture.y() + layout.block.bottom(), left, left + layout.block.width, transportShown_,
                               frameOf(bar_), chipFrame_);
  }
  captionLift_ = lift;
  // The cues move (aside while the statistics show, gliding to its lift); their layout stays.
  // Captions that come stand at the lift at once.
  if (!captions_) {
    captionGlide_->jump(lift);
    return;
  }
  captionGlide_->setTarget(lift);
  moveCaptions();
}

double PlayerScreen::drawnCaptionLift() const { return captionGlide_->value(); }

void PlayerScreen::moveCaptions() {
  if (captions_) captions_->setShift({statisticsShown() ? -204 : 0, -int(std::round(captionGlide_->value()))});
}

}  // namespace tamsel::player::screen
