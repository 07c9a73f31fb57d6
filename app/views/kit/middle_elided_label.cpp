#include "app/views/kit/middle_elided_label.h"

namespace tamsel::app::views {

MiddleElidedLabel::MiddleElidedLabel(QString full, QWidget* parent) : QLabel(full, parent), full_(std::move(full)) {
  setToolTip(full_);
  setMinimumWidth(40);
  setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

void MiddleElidedLabel::resizeEvent(QResizeEvent* event) {
  QLabel::resizeEvent(event);
  setText(fontMetrics().elidedText(full_, Qt::ElideMiddle, width()));
}

}  // namespace tamsel::app::views
