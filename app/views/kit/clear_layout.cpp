#include "app/views/kit/clear_layout.h"

#include <QLayout>
#include <QWidget>

namespace tamsel::app::views {

void clearLayout(QLayout& layout) {
  while (QLayoutItem* item = layout.takeAt(0)) {
    if (QWidget* widget = item->widget()) {
      widget->hide();
      widget->deleteLater();
    }
    delete item;
  }
}

}  // namespace tamsel::app::views
