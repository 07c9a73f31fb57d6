#include "app/settings/views/pages/developer_page.h"

#include <QHBoxLayout>
#include <QScrollArea>
#include <QVBoxLayout>

namespace tamsel::app::settings_pages {

QVBoxLayout& developerPageColumn(QScrollArea& page, int maxWidth, int spacing) {
  page.setWidgetResizable(true);
  page.setFrameShape(QFrame::NoFrame);
  page.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  auto* content = new QWidget;
  content->setObjectName("pageColumn");
  content->setMaximumWidth(maxWidth);
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(24, 24, 24, 24);
  column->setSpacing(spacing);
  auto* whole = new QWidget;
  auto* centre = new QHBoxLayout(whole);
  centre->setContentsMargins(0, 0, 0, 0);
  centre->addWidget(content, 1);
  page.setWidget(whole);
  return *column;
}

}  // namespace tamsel::app::settings_pages
