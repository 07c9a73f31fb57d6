#include "app/settings/views/rows/engine_details_row.h"

#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>

#include "app/views/kit/clear_layout.h"
#include "app/views/kit/setting_line.h"

namespace tamsel::app::settings_rows {

EngineDetailsRow::EngineDetailsRow(std::optional<settings_pages::EngineConfiguration> engine, Services services, QWidget* parent)
    : QWidget(parent), services_(std::move(services)), engine_(std::move(engine)) {
  setObjectName("developer.engine");
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(10);
  rebuild();
}

void EngineDetailsRow::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (event->spontaneous() || !services_.read) return;  // a window coming back from the dock is no new showing
  engine_ = services_.read();
  rebuild();
}

void EngineDetailsRow::rebuild() {
  views::clearLayout(*layout());
  auto* toggle = new QPushButton(open_ ? "Hide" : "Show");
  toggle->setObjectName("engineToggle");
  QObject::connect(toggle, &QPushButton::clicked, this, [this] {
    open_ = !open_;
    rebuild();
  });
  std::optional<std::string> detail;
  if (engine_) detail = engine_->model;
  layout()->addWidget(new views::SettingLine(
      {.icon = "gearshape.2", .title = "What the engine runs with", .detail = detail}, toggle));
  if (!open_ || !engine_) return;
  auto* rows = new settings_pages::EngineRows(*engine_, services_.suite, services_.log);
  // Under the title: the 26-point tile and the 11 points after it.
  rows->setContentsMargins(views::SettingIcon::side + views::SettingLine::spacing, 0, 0, 0);
  layout()->addWidget(rows);
}

}  // namespace tamsel::app::settings_rows
