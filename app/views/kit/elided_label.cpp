#include "app/views/kit/elided_label.h"

#include "platform/ui/user_data_text.h"

namespace tamsel::app::views {

ElidedLabel::ElidedLabel(QString full, Qt::TextElideMode mode, QWidget* parent)
    : QLabel(full, parent), full_(std::move(full)), mode_(mode) {
  setToolTip(full_);
  platform::ui::markUserData(*this);
  setMinimumWidth(40);
  setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

void ElidedLabel::setFull(QString full) {
  full_ = std::move(full);
  setToolTip(full_);
  elide();
}

void ElidedLabel::setMode(Qt::TextElideMode mode) {
  mode_ = mode;
  elide();
}

void ElidedLabel::resizeEvent(QResizeEvent* event) {
  QLabel::resizeEvent(event);
  elide();
}

void ElidedLabel::elide() { setText(fontMetrics().elidedText(full_, mode_, width())); }

}  // namespace tamsel::app::views
