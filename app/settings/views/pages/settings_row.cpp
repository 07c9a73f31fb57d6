#include "app/settings/views/pages/settings_row.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "app/views/kit/palette.h"
#include "platform/ui/dynamic_color.h"
#include "platform/ui/wrapped_lines.h"

namespace tamsel::app::settings_pages {

SettingsRow::SettingsRow(const std::string& title, const std::optional<std::string>& detail, QWidget* accessory,
                         QWidget* parent)
    : QWidget(parent), accessory_(accessory) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(12);
  auto* column = new QVBoxLayout;
  column->setSpacing(2);
  title_ = new QLabel(QString::fromStdString(title), this);
  title_->setObjectName("title");
  column->addWidget(title_);
  if (detail) {
    detail_ = new QLabel(QString::fromStdString(*detail), this);
    detail_->setObjectName("detail");
    platform::ui::keepLinesTall(*detail_);
    QFont caption = detail_->font();
    caption.setPointSizeF(caption.pointSizeF() * 0.85);
    detail_->setFont(caption);
    QPalette palette = detail_->palette();
    palette.setColor(QPalette::WindowText, views::TamselTheme::text2().resolve(*this));
    detail_->setPalette(palette);
    column->addWidget(detail_);
  }
  row->addLayout(column, 1);
  row->addSpacing(8);
  accessory_->setParent(this);
  row->addWidget(accessory_, 0, Qt::AlignVCenter);
}

}  // namespace tamsel::app::settings_pages
